/*
 * Builds each card once as a fixed tree of child widgets and afterwards changes just texts,
 * colours and visibility. New engine data enters through StatusBadge::show_runtime, which passes
 * the runtime record to the presentation functions and puts their results into the dot, the labels
 * and the progress widgets. MessageCard takes its tone and dismiss callback at construction and
 * its text later through set_text. Qt's parent links delete the children, so the raw pointers kept
 * here own nothing.
 */
#include "app/status_widgets.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/symbols.h"

namespace vqx::app {
namespace {

constexpr int kStatusDot = 12;
constexpr int kMessageDot = 9;
constexpr int kMinimumBarWidth = 240;

// Style sheet form of a colour. The alpha is cut down to a whole number from 0 to 255, so an
// opacity of 0.08 gives 20.
QString rgba(const QColor& colour, double opacity) {
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(colour.red())
      .arg(colour.green())
      .arg(colour.blue())
      .arg(static_cast<int>(opacity * 255));
}

QLabel* wrapped_label(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);  // engine texts are shown as written, never as markup
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// Scales the font the label has at the time of the call, so any other font must be set before
// this, or it would bring back its own size. The secondary colour comes from a palette role and so
// follows the desktop's palette.
void make_small(QLabel* label, qreal scale, bool secondary) {
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * scale);
  label->setFont(font);
  if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
}

}  // namespace

// Secondary leaves the switch for the shared grey at the end, which also gives a value outside the
// enum a defined result.
QColor tone_colour(Tone tone) {
  switch (tone) {
    case Tone::Red:
      return QColor(0xd9, 0x30, 0x25);
    case Tone::Green:
      return QColor(0x1e, 0x8e, 0x3e);
    case Tone::Blue:
      return QColor(0x1a, 0x73, 0xe8);
    case Tone::Orange:
      return QColor(0xe8, 0x71, 0x0a);
    case Tone::Secondary:
      break;
  }
  return QColor(0x6b, 0x6b, 0x6b);
}

Dot::Dot(int diameter, QWidget* parent) : QWidget(parent) { setFixedSize(diameter, diameter); }

// An unchanged colour schedules no repaint, so frequent status refreshes cost nothing here.
void Dot::set_colour(const QColor& colour) {
  if (colour_ == colour) return;
  colour_ = colour;
  update();
}

void Dot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour_);
  painter.drawEllipse(rect());
}

StatusBadge::StatusBadge(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("statusBadge"));
  // The selector keeps the background and rounded corners on the frame itself; a bare rule would
  // pass them on to the labels inside.
  setStyleSheet(QStringLiteral("#statusBadge { background: palette(base); border-radius: 10px; }"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 14, 14, 14);
  row->setSpacing(10);
  auto* dot_column = new QVBoxLayout();
  // The top margin lowers the dot towards the title's first line, and the stretch below keeps it
  // there when the texts wrap and the badge grows.
  dot_column->setContentsMargins(0, 4, 0, 0);
  dot_ = new Dot(kStatusDot, this);
  dot_column->addWidget(dot_);
  dot_column->addStretch();
  row->addLayout(dot_column);

  auto* column = new QVBoxLayout();
  column->setSpacing(4);
  title_ = wrapped_label(this);
  title_->setObjectName(QStringLiteral("statusTitle"));
  QFont headline = title_->font();
  headline.setBold(true);
  headline.setPointSizeF(headline.pointSizeF() * 1.1);
  title_->setFont(headline);
  message_ = wrapped_label(this);
  message_->setObjectName(QStringLiteral("statusMessage"));
  message_->setForegroundRole(QPalette::PlaceholderText);
  last_error_ = wrapped_label(this);
  last_error_->setObjectName(QStringLiteral("statusLastError"));
  make_small(last_error_, 0.9, false);
  last_error_->setStyleSheet(QStringLiteral("color: %1;").arg(tone_colour(Tone::Red).name()));

  progress_row_ = new QWidget(this);
  auto* progress_layout = new QHBoxLayout(progress_row_);
  progress_layout->setContentsMargins(0, 0, 0, 0);
  bar_ = new QProgressBar(progress_row_);
  bar_->setObjectName(QStringLiteral("progressBar"));
  // Thousandths, so that the bar moves in finer steps than whole percents.
  bar_->setRange(0, 1000);
  bar_->setTextVisible(false);
  bar_->setMinimumWidth(kMinimumBarWidth);
  bar_->setMaximumHeight(10);
  spinner_ = new QProgressBar(progress_row_);
  spinner_->setObjectName(QStringLiteral("progressSpinner"));
  // An empty range from 0 to 0 makes QProgressBar show its busy animation instead of a value.
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(40, 10);
  progress_text_ = new QLabel(progress_row_);
  progress_text_->setTextFormat(Qt::PlainText);
  progress_text_->setObjectName(QStringLiteral("progressText"));
  progress_text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  make_small(progress_text_, 0.9, true);
  progress_layout->addWidget(bar_);
  progress_layout->addWidget(spinner_);
  progress_layout->addWidget(progress_text_, 1);
  last_progress_ = new QLabel(this);
  last_progress_->setTextFormat(Qt::PlainText);
  last_progress_->setObjectName(QStringLiteral("lastProgress"));
  make_small(last_progress_, 0.8, true);
  elapsed_ = new QLabel(this);
  elapsed_->setTextFormat(Qt::PlainText);
  elapsed_->setObjectName(QStringLiteral("elapsedTime"));
  elapsed_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  make_small(elapsed_, 0.8, true);

  // Adds the rows from top to bottom in this order. The casts are needed because a braced list in
  // a range-for must hold a single type, and progress_row_ is already a plain QWidget pointer.
  for (QWidget* w : {static_cast<QWidget*>(title_), static_cast<QWidget*>(message_),
                     static_cast<QWidget*>(last_error_), progress_row_, static_cast<QWidget*>(last_progress_),
                     static_cast<QWidget*>(elapsed_)}) {
    column->addWidget(w);
  }
  row->addLayout(column, 1);
}

// Sets the visibility of every optional row on each call, so nothing from an earlier status stays
// on screen. A null runtime still gets a dot colour, title and message, with the error and
// progress rows hidden.
void StatusBadge::show_runtime(const RuntimeStatus* runtime) {
  dot_->set_colour(tone_colour(state_tone(runtime)));
  title_->setText(state_title(runtime));
  message_->setText(state_message(runtime));
  const bool has_error = runtime && runtime->last_error && !runtime->last_error->isEmpty();
  last_error_->setVisible(has_error);
  if (has_error) last_error_->setText(*runtime->last_error);

  // When shows_progress returns true, backup_progress must hold a value, as it is dereferenced
  // from here on. The rows are hidden before the early return; otherwise a finished backup's
  // progress would remain visible.
  const bool progress = runtime && shows_progress(*runtime);
  progress_row_->setVisible(progress);
  last_progress_->setVisible(progress && runtime->backup_progress->last_progress_at.has_value());
  elapsed_->setVisible(progress && runtime->backup_progress->elapsed_seconds.has_value());
  if (!progress) return;
  const auto& p = *runtime->backup_progress;
  const auto indicator = progress_indicator(p);
  // The bar and the spinner share the row and exactly one of them shows. A determinate fraction of
  // 0.4567 sets the bar to 456 of 1000.
  bar_->setVisible(indicator.determinate);
  spinner_->setVisible(!indicator.determinate);
  bar_->setValue(static_cast<int>(indicator.fraction * 1000));
  progress_text_->setText(progress_description(p));
  if (p.last_progress_at) last_progress_->setText(QStringLiteral("Last progress ") + compact_date(*p.last_progress_at));
  if (p.elapsed_seconds) elapsed_->setText(QStringLiteral("Elapsed time ") + backup_duration_label(p.elapsed_seconds));
}

// The object name is set first because the style sheet selector and the children's names are built
// from it. A red card becomes errorCard with the background rgba(217, 48, 37, 20); the other tones
// share noticeCard.
MessageCard::MessageCard(Tone tone, std::function<void()> dismiss, QWidget* parent) : QFrame(parent) {
  const QColor colour = tone_colour(tone);
  setObjectName(tone == Tone::Red ? QStringLiteral("errorCard") : QStringLiteral("noticeCard"));
  setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 8px; }").arg(objectName(), rgba(colour, 0.08)));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  auto* dot = new Dot(kMessageDot, this);
  dot->set_colour(colour);
  row->addWidget(dot, 0, Qt::AlignVCenter);
  text_ = wrapped_label(this);
  text_->setObjectName(objectName() + QStringLiteral("Text"));
  row->addWidget(text_, 1);
  auto* close = new QToolButton(this);
  close->setObjectName(objectName() + QStringLiteral("Dismiss"));
  close->setIcon(symbol_icon("xmark", QColor(0x6b, 0x6b, 0x6b)));
  close->setAutoRaise(true);
  close->setToolTip(QStringLiteral("Dismiss"));
  // The card does not close itself: removing or hiding it is up to the callback. The callback must
  // not be empty, since calling an empty std::function throws.
  connect(close, &QToolButton::clicked, this, [dismiss = std::move(dismiss)] { dismiss(); });
  row->addWidget(close, 0, Qt::AlignVCenter);
}

void MessageCard::set_text(const QString& text) { text_->setText(text); }

}  // namespace vqx::app
