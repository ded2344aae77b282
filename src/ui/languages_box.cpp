/*
 * Builds a panel with two language pickers and ties each to one stored setting. The constructor
 * fills both lists from Langs::all(), sets them side by side under their titles, then connects
 * them in both directions: a chosen code is written to its setting, and a change of the setting is
 * shown in the picker again.
 */
#include "ui/languages_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/app_state.h"
#include "language/langs.h"
#include "ui/setting_link.h"
#include "ui/widgets/code_picker.h"
#include "ui/widgets/theme.h"

namespace quorvane {

namespace {

// The label takes the picker as its buddy, which links the two for keyboard and accessibility use.
// The column has no parent here; it gets an owner when the caller adds it to a layout.
QVBoxLayout* titledColumn(QWidget* parent, const QString& title, QWidget* picker) {
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* label = new QLabel(title, parent);
    Theme::setTextStyle(label, Theme::TextStyle::subheadline);
    Theme::setSecondary(label);
    label->setBuddy(picker);
    column->addWidget(label);
    column->addWidget(picker);
    return column;
}

}  // namespace

LanguagesBox::LanguagesBox(AppState* app, QWidget* parent) : Panel({}, 4, parent), app_(app) {
    auto* air = new CodePicker(QStringLiteral("Язык эфира"), this);
    air->addCode(QStringLiteral("Авто"), QStringLiteral("auto"));
    auto* target = new CodePicker(QStringLiteral("Моя речь"), this);
    for (const Lang& lang : Langs::all()) {
        air->addCode(lang.name, lang.code);
        // Outgoing speech is Russian already, so Russian is offered for the channel only.
        if (lang.code != QStringLiteral("ru")) {
            target->addCode(QStringLiteral("Русский → ") + lang.name, lang.code);
        }
    }
    air_ = air;
    target_ = target;

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addLayout(titledColumn(this, QStringLiteral("Язык эфира"), air));
    row->addLayout(titledColumn(this, QStringLiteral("Моя речь"), target));
    row->addStretch(1);
    row->setAlignment(Qt::AlignTop);
    body()->addLayout(row);

    for (const auto& row :
         {std::pair{air, Setting::airLang}, std::pair{target, Setting::myTarget}}) {
        // Copied out of the pair because the lambda below outlives the loop and its temporary
        // list.
        CodePicker* picker = row.first;
        const Setting setting = row.second;
        connect(picker, &CodePicker::codeChosen, this, assignSetting(app_, setting));
        followSettings(app_, picker, {setting}, [this, picker, setting] {
            picker->setCode(app_->settings().text(setting));
        });
    }
    air->setCode(app_->settings().airLang());
    target->setCode(app_->settings().myTarget());
}

}  // namespace quorvane
