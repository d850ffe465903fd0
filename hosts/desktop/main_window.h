#pragma once
// The station's main window: identity, date and time, the link's status and
// light, the line in use, the files received and sent, the progress and
// notice fields, the info panel and the buttons. Fixed size, minimise but no
// maximise; Enter and Escape never close it, and closing it is a request that
// the station answers with its exit question (or, when the host says so, the
// window hides in the tray). Until the station's clock ticks, the window
// keeps its own date and time; long names are cut in the middle, whole in
// their tooltips.

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>

#include "platform/station_display.h"

class QDialog;
class QLabel;
class QTimer;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace veltra::desktop {

class ElidedComboBox;
class PictureButton;

// What the buttons of the file and configuration dialogs do. A button whose
// action is empty (before the station exists) stays disabled.
struct DialogActions {
  std::function<void()> receive_list;      // 1017
  std::function<void()> send_list;         // 1018
  std::function<void()> configuration;     // 1000
  std::function<void()> upload;            // 1108: then the manual-upload flag
  std::function<void()> old_file_request;  // 1026
};


class MainWindow final : public QWidget {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);

  // The operator asked to close (the close box, the EXIT button).
  void SetCloseRequestHandler(std::function<void()> handler) { on_close_request_ = std::move(handler); }
  // The close box alone, when it does something else than the EXIT button.
  void SetCloseBoxHandler(std::function<void()> handler) { on_close_box_ = std::move(handler); }
  // How the window runs its own dialogs (the About box); their exec unless
  // the host watches over them.
  void SetModalRunner(std::function<int(QDialog&)> run) { run_modal_ = std::move(run); }
  void SetDialogActions(DialogActions actions);
  // The question sound; QApplication::beep unless a test replaces it.
  void SetQuestionSound(std::function<void()> sound) { question_sound_ = std::move(sound); }
  // From now on a close event closes the window for real.
  void AllowClose() { close_allowed_ = true; }

  void SetText(DisplayText which, const QString& text);
  QString Text(DisplayText which) const;
  void AddFile(DisplayList list, const QString& name);
  void ShowStatusLight(StatusLight picture);
  StatusLight status_light() const { return light_; }
  void EnableLinkButtons(bool link_up);
  void PlayQuestionSound();
  void ShowLogo();

  void AppendInfoLine(const QString& line);
  void SetInfoTopIndex(int index);
  int MeasureInfoLine(const QString& line) const;
  void SetInfoExtent(int pixels);
  int info_extent() const { return info_extent_; }
  // The status light's current picture, as drawn.
  QPixmap LightPicture() const;

 public slots:
  void ShowAbout();

 private slots:
  // One slot a dialog button, each calling its DialogActions entry.
  void OnReceiveListClicked();
  void OnSendListClicked();
  void OnConfigurationClicked();
  void OnUploadClicked();
  void OnOldFileRequestClicked();
  void OnExitClicked();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildPictures();
  void BuildStationRow();
  void BuildFileArea();
  void BuildInfoPanel();
  void BuildButtons();
  void PlaceStatusLight();
  void StartOwnClock();
  void ShowOwnTime();
  void UpdateDialogButtons();
  QLabel* AddLabel(const QString& text, const QRect& rect, const char* name = nullptr);
  QLineEdit* AddField(const QRect& rect, const char* name);
  void AddProgressField(DisplayText which, const QRect& rect, const char* name);

  std::function<void()> on_close_request_;
  std::function<void()> on_close_box_;
  std::function<int(QDialog&)> run_modal_;
  std::function<void()> question_sound_;
  DialogActions actions_;
  bool close_allowed_ = false;
  bool link_up_ = false;

  std::map<DisplayText, QWidget*> text_fields_;
  QLabel* logo_ = nullptr;
  QLabel* light_label_ = nullptr;
  StatusLight light_ = StatusLight::DownRed;
  ElidedComboBox* received_ = nullptr;
  ElidedComboBox* sent_ = nullptr;
  QLineEdit* link_status_ = nullptr;
  QListWidget* info_panel_ = nullptr;
  int info_extent_ = 0;
  // Whether the panel was scrolled to its end when the last line came: only
  // then does it follow the new lines.
  bool follow_info_ = true;
  QTimer* own_clock_ = nullptr;  // until the station's tick sets the time
  PictureButton* receive_list_ = nullptr;
  PictureButton* send_list_ = nullptr;
  PictureButton* configuration_ = nullptr;
  PictureButton* exit_ = nullptr;
  QPushButton* upload_ = nullptr;
  QPushButton* old_file_request_ = nullptr;
};

}  // namespace veltra::desktop
