#pragma once
// The full-screen test pattern. The user moves the x-offset addend with the
// arrow keys (0.1 a press, sent to the tracking server at once), confirms it
// with Enter (the wizard then stores it) or gives up with Escape (the saved
// addend goes back to the server). The mouse cursor is blank while it shows.
//
// A pattern made while the wizard had no connection to the server never has
// its addend stored: its addend is the client's no-server answer, not the
// server's value.
//
// Bound to the user-interface thread.

#include <QDialog>
#include <QImage>

namespace presenceprobe {

class TrackingClient;

class CVantexDlg : public QDialog
{
  Q_OBJECT

public:
  /// Template id of the pattern dialog.
  static constexpr int kTemplateId = 6001;

  /// Loads the mode's pattern (6049 basic and any unknown mode, 6050
  /// intermediate, 6051 advanced), reads the addend from the client into the
  /// current and the saved addend, and blanks the cursor.
  CVantexDlg(int mode, TrackingClient& client, bool madeWithConnection, QWidget* parent = nullptr);
  ~CVantexDlg() override;

  /// The bitmap id of a mode's pattern.
  static int PatternBitmapId(int mode);

  int Mode() const;
  int BitmapId() const;
  const QImage& Pattern() const;
  float CurrentAddend() const;
  float SavedAddend() const;
  bool MadeWithConnection() const;
  bool IsCursorHidden() const;

  /// A pattern made again in place of previous keeps its saved addend (the
  /// value Escape restores); made without a connection, it also starts from it.
  void KeepAddendOf(const CVantexDlg& previous);

  /// Writes addend as the text "%.3f" (C locale) into the user's "xoffadd"
  /// setting and reads it back; true when the value read back lies within
  /// 0.001 of addend.
  static bool saveXOffsetToRegistry(float addend);

  /// Enter: the state becomes TS_SAVE, the cursor comes back, the dialog ends.
  void accept() override;
  /// Escape: the state becomes TS_CLOSE, the saved addend goes back to the
  /// server, the cursor comes back, the dialog ends.
  void reject() override;

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  void showCursorAgain();

  int mode_;
  int bitmapId_;
  TrackingClient& client_;
  bool connected_;
  QImage pattern_;
  float current_ = 0.0f;
  float saved_ = 0.0f;
  bool cursorHidden_ = false;
};

} // namespace presenceprobe
