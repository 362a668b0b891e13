#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/key_sink.h"
#include "core/remote_keys.h"

class QImage;
class QLabel;
class QTimer;
class ImageBox;
namespace Ui {
class TForm2;
}

// The remote simulator window: draws the remote's keys from the layout file, lights the reported
// keys and judges the key test (main thread only).
class TForm2 : public QWidget, public KeySink {
  Q_OBJECT

 public:
  // Loads the layout at layout_path (no file: no keys, no message). show_message shows "Buttons More
  // than 256!". A key code that is no number throws KeyCodeError out of the constructor.
  TForm2(const std::string& layout_path, std::function<void(const std::string&)> show_message,
         QWidget* parent = nullptr);
  ~TForm2() override;

  void clear(int colour_state) override;
  void command(int key_code) override;
  void command_clear(int key_code) override;
  void key_set(int index, int colour_state);
  void display();

  void FormShow();
  void Timer1Timer();

  const RemoteKeys& keys() const { return keys_; }
  RemoteKeys& keys() { return keys_; }
  // The picture as last drawn by display().
  const QImage& image() const;
  ImageBox* Image1() const;
  QLabel* Label1() const;
  QLabel* Label2() const;
  QTimer* Timer1() const { return timer1_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void show_result();
  // Whether a key's state differs from the picture last drawn.
  bool picture_outdated() const;
  // A change to the keys: a resting timer runs again.
  void wake_timer();

  std::unique_ptr<Ui::TForm2> ui;
  QTimer* timer1_ = nullptr;
  RemoteKeys keys_;
  bool drawn_ = false;
  bool timer_resting_ = false;  // the timer stopped itself: nothing could change until the keys do
  bool application_quitting_ = false;
  std::array<int32_t, kMaxButtons> drawn_states_{};  // the key states the picture shows
};

// config/display.ini in the folder of the running executable (bytes, see program_folder).
std::string layout_file_path();
