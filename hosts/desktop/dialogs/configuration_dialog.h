#pragma once
// The configuration dialog (参数设置): shows the settings loaded at start-up,
// checks the two folders when the operator confirms, writes every key of the
// configuration file and closes. It never changes the loaded settings: new
// values take effect at the next start.

#include <functional>
#include <optional>
#include <string>

#include <QDialog>
#include <QString>

#include "config/station_settings.h"
#include "platform/file_system.h"
#include "hosts/desktop/dialogs/message_boxes.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace veltra::desktop {

inline constexpr const char* kRestartNotice = "请重新启动该通信软件,使设置有效!";

class ConfigurationDialog : public QDialog {
  Q_OBJECT

 public:
  // The folder the operator picked, starting at start (may be empty);
  // nothing when the picker was cancelled.
  using FolderPicker = std::function<std::optional<QString>(const QString& start)>;

  // loaded: the settings as read at start-up; ini_path: the file to write,
  // and files what it and the folders are reached through.
  ConfigurationDialog(const StationSettings& loaded, std::string ini_path, FileSystem& files, MessageBoxes& boxes,
                      QWidget* parent = nullptr, FolderPicker picker = {});

  // The desktop's folder picker, titled "请选择目录".
  static std::optional<QString> PickFolder(const QString& start);

 private:
  void BuildControls();
  void ShowSettings();
  void ChooseProtocol(int protocol);
  void OnClearOldFilesClicked();
  void OnAddRefusedId();
  void OnDeleteRefusedId();
  void OnPickFolder(QLineEdit& edit);
  void OnConfirm();

  // The day count of its field; nothing (after the prompt) when it is not a
  // whole number.
  std::optional<int32_t> ReadDayCount();
  // Steps of the confirmation for one folder: its text, with '/' appended
  // once it has been checked (and perhaps created); nothing to stop.
  std::optional<std::string> CheckFolder(QLineEdit& edit, const char* empty_text, const char* question_head,
                                         const char* failure_head);
  bool FitsRecord(const QString& text, size_t capacity, const char* field_name);
  [[nodiscard]] bool WriteSettings(const StationSettings& settings);
  BoxAnswer Box(const std::string& text, const char* caption, BoxStyle style);

  const StationSettings loaded_;
  const std::string ini_path_;
  FileSystem& files_;
  MessageBoxes& boxes_;
  FolderPicker picker_;
  int protocol_ = 1;

  QButtonGroup* lines_ = nullptr;
  QLabel* ground_label_ = nullptr;
  QLabel* satellite_label_ = nullptr;
  QLineEdit* ground_address_ = nullptr;
  QLineEdit* satellite_address_ = nullptr;
  QLineEdit* station_no_ = nullptr;
  QCheckBox* sales_agent_ = nullptr;
  QCheckBox* fund_manager_ = nullptr;
  QLineEdit* receive_folder_ = nullptr;
  QLineEdit* send_folder_ = nullptr;
  QLineEdit* refused_id_ = nullptr;
  QListWidget* refused_ids_ = nullptr;
  QCheckBox* compress_ = nullptr;
  QCheckBox* manual_upload_ = nullptr;
  QCheckBox* delete_ok_flag_ = nullptr;
  QCheckBox* atomic_delivery_ = nullptr;
  QCheckBox* clear_old_files_ = nullptr;
  QLineEdit* clear_days_ = nullptr;
};

enum class ConfigDialogEnd { Written, Cancelled };

// What the CONFIG button and the start-up of an unconfigured station do:
// the dialog, then the restart notice once the file has been written.
ConfigDialogEnd RunConfigurationDialog(const StationSettings& loaded, const std::string& ini_path, FileSystem& files,
                                       MessageBoxes& boxes, QWidget* parent);

}  // namespace veltra::desktop
