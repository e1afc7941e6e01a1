// The window's cards: StatusBadge (the engine's state with its coloured dot,
// message, last error and backup progress) and MessageCard (one error or
// notice with a dismiss button), plus the colours behind each tone.
#pragma once

#include <QColor>
#include <QFrame>
#include <QString>
#include <functional>

#include "app/agent_records.h"
#include "app/presentation.h"

class QLabel;
class QProgressBar;
class QToolButton;

namespace vqx::app {

QColor tone_colour(Tone tone);

// A filled circle of one colour.
class Dot : public QWidget {
 public:
  Dot(int diameter, QWidget* parent = nullptr);
  void set_colour(const QColor& colour);
  const QColor& colour() const { return colour_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor colour_;
};

class StatusBadge : public QFrame {
 public:
  explicit StatusBadge(QWidget* parent = nullptr);
  // `runtime` may be null: no status has been read yet.
  void show_runtime(const RuntimeStatus* runtime);

 private:
  Dot* dot_;
  QLabel* title_;
  QLabel* message_;
  QLabel* last_error_;
  QWidget* progress_row_;
  QProgressBar* bar_;
  QProgressBar* spinner_;
  QLabel* progress_text_;
  QLabel* last_progress_;
  QLabel* elapsed_;
};

class MessageCard : public QFrame {
 public:
  MessageCard(Tone tone, std::function<void()> dismiss, QWidget* parent = nullptr);
  void set_text(const QString& text);

 private:
  QLabel* text_;
};

}  // namespace vqx::app
