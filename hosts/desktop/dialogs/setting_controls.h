#pragma once
// The configuration dialog's controls, one set for each setting the table
// shows (its row's DialogField): they show the setting, take it back from
// what the operator entered, and name what is wrong with that, so that a
// setting with a plain control needs no code of the dialog's own.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QString>

#include "config/station_settings.h"
#include "hosts/desktop/dialogs/message_boxes.h"

class QGridLayout;
class QWidget;

namespace veltra::desktop {

// What the controls need of their dialog.
struct ControlContext {
  QWidget& dialog;
  MessageBoxes& boxes;
  // The folder the operator picked, starting at the text given; nothing
  // when the picker was cancelled.
  std::function<std::optional<QString>(const QString&)> pick_folder;
  // The rule of every action that reads the controls: false, after the
  // prompt, while a number field does not hold a whole number.
  std::function<bool()> read_controls;
  // The line choice changed to this Protocol.
  std::function<void(int)> line_chosen;
};

class SettingControl {
 public:
  SettingControl(const SettingRow& row, ControlContext& context) : row_(row), context_(context) {}
  virtual ~SettingControl() = default;
  SettingControl(const SettingControl&) = delete;
  SettingControl& operator=(const SettingControl&) = delete;

  const SettingRow& row() const { return row_; }
  // The setting's name as the dialog shows it, without its mnemonic.
  std::string Name() const;

  // Adds the controls to the section's grid at the row's place; parent
  // owns them.
  virtual void Build(QGridLayout& grid, QWidget& parent) = 0;
  virtual void Show(const StationSettings& settings) = 0;
  // Puts what the controls hold into settings, or says what is wrong with
  // it (naming the setting); settings is then left as it was.
  [[nodiscard]] virtual std::optional<std::string> Take(StationSettings& settings) = 0;
  // False while a number field holds no whole number.
  virtual bool HoldsWholeNumbers() const { return true; }
  // Marks the control that holds the problem, with the problem as its tooltip;
  // an empty problem takes the mark away.
  virtual void Mark(const std::string& problem) = 0;
  // Where the focus goes to mend the problem.
  virtual QWidget* FocusTarget() = 0;
  virtual void SetEnabled(bool /*enabled*/) {}

 protected:
  ControlContext& context() { return context_; }

 private:
  const SettingRow& row_;
  ControlContext& context_;
};

// The controls of the row's DialogField.
std::unique_ptr<SettingControl> MakeSettingControl(const SettingRow& row, ControlContext& context);

// Marks one widget as holding a problem (or clears the mark): a reddened
// field, the problem as its tooltip, and the property "invalid".
void MarkWidget(QWidget& widget, const std::string& problem);

}  // namespace veltra::desktop
