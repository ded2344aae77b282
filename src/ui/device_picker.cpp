/*
 * Fills a combo box with a system default entry plus the given devices, and keeps the chosen UID
 * apart from what the box shows. Both setDevices and setUid end in select, which looks the kept
 * UID up among the entries, so they work in either order. Selecting from code stays silent; only a
 * user's choice emits uidChosen.
 */
#include "ui/device_picker.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ui/widgets/theme.h"

namespace quorvane {

namespace {
constexpr int uidRole = Qt::UserRole;
constexpr int idRole = Qt::UserRole + 1;
}  // namespace

DevicePicker::DevicePicker(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    title_ = new QLabel(title, this);
    Theme::setTextStyle(title_, Theme::TextStyle::subheadline);
    Theme::setSecondary(title_);
    combo_ = new QComboBox(this);
    combo_->setAccessibleName(title);
    combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo_->setMinimumContentsLength(12);
    combo_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    title_->setBuddy(combo_);
    column->addWidget(title_);
    column->addWidget(combo_);
    connect(combo_, &QComboBox::activated, this, [this](int index) {
        if (index < 0) return;
        // Stored before the signal goes out, so a slot that asks uid() already gets the new
        // choice.
        uid_ = combo_->itemData(index, uidRole).toString();
        emit uidChosen(uid_);
    });
    // Puts the default entry in place before a device list arrives.
    setDevices({});
}

void DevicePicker::setDevices(const QList<AudioDevice>& devices) {
    devices_ = devices;
    const QSignalBlocker blocker(combo_);
    combo_->clear();
    combo_->addItem(QStringLiteral("Системное по умолчанию"), QString());
    for (const AudioDevice& device : devices_) {
        combo_->addItem(device.name, device.uid);
        combo_->setItemData(combo_->count() - 1, device.id, idRole);
        combo_->setItemData(combo_->count() - 1, device.uid, Qt::ToolTipRole);
    }
    select();
}

void DevicePicker::setUid(const QString& uid) {
    uid_ = uid;
    select();
}

void DevicePicker::select() {
    const QSignalBlocker blocker(combo_);
    // With no match findData gives -1, which clears the selection while uid_ stays.
    combo_->setCurrentIndex(combo_->findData(uid_, uidRole, Qt::MatchExactly));
}

}  // namespace quorvane
