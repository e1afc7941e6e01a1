// Symbols: the pictures the window and the status item show, by their
// symbol names. The desktop's icon theme supplies them where it has them;
// otherwise a bundled drawing in the requested colour stands in, so the
// window looks complete on a desktop without a theme.
#pragma once

#include <QColor>
#include <QIcon>

namespace vqx::app {

QIcon symbol_icon(const char* name, const QColor& colour);

}  // namespace vqx::app
