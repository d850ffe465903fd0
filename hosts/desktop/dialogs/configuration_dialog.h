#pragma once
// The configuration dialog (参数设置): shows the settings of the file as it
// stands, one control set for each setting the settings table shows, in the
// table's sections; when the operator confirms it checks every field (each
// bad one marked and named, nothing written until all are right), checks the
// two folders, writes every key of the configuration file and closes. New
// values take effect at the next start. A dialog taller than the screen
// scrolls, its buttons always in view.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QString>

#include "config/station_settings.h"
#include "hosts/desktop/dialogs/message_boxes.h"
#include "hosts/desktop/dialogs/setting_controls.h"
#include "platform/file_system.h"

class QGridLayout;
class QLabel;
class QScrollArea;

namespace veltra::desktop {

inline constexpr const char* kRestartNotice = "请重新启动该通信软件,使设置有效!";
// Shown in the dialog while the file holds settings the station does not
// run with yet.
inline constexpr const char* kRestartPendingText = "配置文件中的设置与运行中的不同，重新启动该通信软件后生效。";

class ConfigurationDialog : public QDialog {
  Q_OBJECT

 public:
  // The folder the operator picked, starting at start (may be empty);
  // nothing when the picker was cancelled.
  using FolderPicker = std::function<std::optional<QString>(const QString& start)>;

  // shown: the settings to show (the file's); ini_path: the file to write,
  // and files what it and the folders are reached through. Without a
  // picker, the desktop's folder picker, run through boxes.
  ConfigurationDialog(const StationSettings& shown, std::string ini_path, FileSystem& files, MessageBoxes& boxes,
                      QWidget* parent = nullptr, FolderPicker picker = {});
  ~ConfigurationDialog() override;

  // Says in the dialog that the shown settings wait for a restart.
  void ShowRestartPending(bool pending);
  // The settings the last confirmation wrote.
  const StationSettings& written() const { return written_; }

 private:
  void BuildSections(QGridLayout& sections);
  QWidget* SectionWidget(DialogSection section, QGridLayout& sections);
  void PlaceInScrollArea(QWidget* content);
  void FitToScreen(QWidget* content);
  void OnLineChosen(int protocol);
  bool ReadControls();
  void OnConfirm();
  // Every field checked, each bad one marked; the settings when all are right.
  std::optional<StationSettings> CheckedSettings();
  void AskForMissingFolders(StationSettings& settings);
  [[nodiscard]] bool WriteSettings(const StationSettings& settings);
  BoxAnswer Box(const std::string& text, const char* caption, BoxStyle style);

  const StationSettings shown_;
  const std::string ini_path_;
  FileSystem& files_;
  MessageBoxes& boxes_;
  FolderPicker picker_;
  ControlContext context_;
  std::vector<std::unique_ptr<SettingControl>> controls_;  // in the order they are shown
  QScrollArea* scroll_ = nullptr;
  QLabel* restart_pending_ = nullptr;
  StationSettings written_;
};

// The desktop's folder picker, titled "请选择目录", not owned by the dialog,
// run through boxes so that a host can watch for a close signal meanwhile.
std::optional<QString> PickFolder(MessageBoxes& boxes, const QString& start);

enum class ConfigDialogEnd { Written, Cancelled };

// What the CONFIG button and the start-up of an unconfigured station do:
// the dialog over what the file holds now (what was last saved, not the
// settings the station started with), then the restart notice once the file
// has been written with settings other than those running (always, when no
// settings run: the unconfigured start-up).
ConfigDialogEnd RunConfigurationDialog(const std::optional<StationSettings>& running, const std::string& ini_path,
                                       FileSystem& files, MessageBoxes& boxes, QWidget* parent);

// Whether two settings write the same file.
bool SameWrittenSettings(const StationSettings& a, const StationSettings& b);

}  // namespace veltra::desktop
