#pragma once
// The four dialogs over the transfers: the receive list (用户端接收文件列表)
// with the old-file request on top, the send list (用户端发送文件列表) with
// the typed upload, the old-file request (申请旧文件) and the upload
// selection (选择要上传的文件). Each copies what it shows when it opens,
// under the transfer lock, and never holds the lock while a box is open.

#include <QDialog>

#include "config/station_settings.h"
#include "transfer/file_list_rows.h"
#include "hosts/desktop/dialogs/message_boxes.h"
#include "platform/clock.h"
#include "transfer/transfers.h"
#include "transfer/upload_preparation.h"

class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QTreeWidget;

namespace veltra::desktop {

// Both lists: four centred columns, headers that do not sort, and the row
// count beside them.
class FileListView {
 public:
  // Sets the dialog's font and layout, which the dialog then adds to.
  FileListView(QDialog& dialog, const char* head, const char* date_column);
  void Show(const std::vector<FileListRow>& rows);
  QTreeWidget& table() { return *table_; }

 private:
  QLabel* count_ = nullptr;
  QTreeWidget* table_ = nullptr;
};

class OldFileRequestDialog : public QDialog {
  Q_OBJECT

 public:
  // The date picker starts at today in the station's time (from clock).
  OldFileRequestDialog(Transfers& transfers, Clock& clock, MessageBoxes& boxes, QWidget* parent = nullptr);

 private:
  void OnRequest();

  Transfers& transfers_;
  MessageBoxes& boxes_;
  QDateEdit* date_ = nullptr;
  QLineEdit* name_ = nullptr;
};

class ReceiveListDialog : public QDialog {
  Q_OBJECT

 public:
  ReceiveListDialog(Transfers& transfers, Clock& clock, MessageBoxes& boxes, QWidget* parent = nullptr);

 private:
  Transfers& transfers_;
  Clock& clock_;
  MessageBoxes& boxes_;
  FileListView view_;
};

class SendListDialog : public QDialog {
  Q_OBJECT

 public:
  SendListDialog(Transfers& transfers, UploadPreparation& preparation, MessageBoxes& boxes, QWidget* parent = nullptr);

 private:
  void OnUpload();

  UploadPreparation& preparation_;
  MessageBoxes& boxes_;
  FileListView view_;
  QLineEdit* name_ = nullptr;
};

class UploadSelectionDialog : public QDialog {
  Q_OBJECT

 public:
  // send_folder: the loaded SendFilePath; its files (not its folders) are
  // listed through fs, or "请您先设置上传文件路径！" shown when it is empty.
  UploadSelectionDialog(const std::string& send_folder, FileSystem& fs, UploadPreparation& preparation,
                        MessageBoxes& boxes, QWidget* parent = nullptr);
 private:
  void OnUpload();

  const std::string send_folder_;
  FileSystem& fs_;
  UploadPreparation& preparation_;
  MessageBoxes& boxes_;
  QListWidget* names_ = nullptr;
};

// The main window's buttons: each shows its dialog modally and returns when
// it has closed.
void RunReceiveList(Transfers& transfers, Clock& clock, MessageBoxes& boxes, QWidget* parent);
void RunSendList(Transfers& transfers, UploadPreparation& preparation, MessageBoxes& boxes, QWidget* parent);
void RunOldFileRequest(Transfers& transfers, Clock& clock, MessageBoxes& boxes, QWidget* parent);
// Sets the selection-made flag when the dialog has closed, whatever its end.
void RunUploadSelection(const std::string& send_folder, FileSystem& fs, UploadPreparation& preparation,
                        MessageBoxes& boxes, QWidget* parent);

}  // namespace veltra::desktop
