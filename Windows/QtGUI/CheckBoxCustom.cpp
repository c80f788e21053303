/*
 * Builds a settings card in its constructor: a styled frame with a column of two wrapping labels
 * and a check box drawn as a switch. The check box alone holds the on/off state. A press that
 * reaches the card inverts it through setChecked, and the check box's stateChanged signal leaves
 * as the card's own. Hover, disabled and theme looks come from the style sheets.
 */
#include "Windows/QtGUI/CheckBoxCustom.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>

#include "Windows/QtGUI/QtGUI.h"

namespace {
// The rules find the frame by its object name and its theme property, so both must match what the
// constructor sets. A theme rule has one selector more than its plain counterpart and wins over
// it: with theme darkBlue the background is #404040 in place of #FBFBFB.
const char kCheckBoxCustomFrameStyle[] =
    "#widgetFrame\n{\n\tbackground: #FBFBFB;\n    border-radius: 5px;\n   border: 1px solid #E5E5E5;\n}\n\n"
    "#widgetFrame:hover\n{\n    background: #F6F6F6;\n}\n\n#widgetFrame:disabled\n{\n    background: #D1D1D1;\n}\n\n"
    "QLabel:disabled\n{\n   color: white;\n}\n\n#widgetFrame[theme=\"darkBlue\"]\n{\n   background: #404040;\n"
    "   border-radius: 5px;\n   border: 1px solid #E5E5E5;\n}\n\n#widgetFrame:hover[theme=\"darkBlue\"]\n{\n"
    "    background: #202020;\n}\n\n#widgetFrame:disabled[theme=\"darkBlue\"]\n{\n    background: #D1D1D1;\n}\n\n"
    "QLabel:disabled[theme=\"darkBlue\"]\n{\n   color: white;\n}";
const char kCheckBoxCustomSwitchStyle[] =
    "QCheckBox::indicator {\n\twidth: 28 px;\n\theight: 16 px;\n}\n"
    "QCheckBox::indicator:unchecked { border-image: url(:/images/images/checkbox/check_off.svg); }\n"
    "QCheckBox::indicator:unchecked:hover { border-image: url(:/images/images/checkbox/check_off_hover.svg); }\n"
    "QCheckBox::indicator:unchecked:pressed { border-image: url(:/images/images/checkbox/check_off.svg); }\n"
    "QCheckBox::indicator:checked { border-image: url(:/images/images/checkbox/check_on.svg); }\n"
    "QCheckBox::indicator:checked:hover { border-image: url(:/images/images/checkbox/check_on_hover.svg); }\n"
    "QCheckBox::indicator:checked:pressed { border-image: url(:/images/images/checkbox/check_on.svg); }\n"
    "QCheckBox::indicator:checked:disabled { border-image: url(:/images/images/checkbox/check_off.svg); }";
// Applies to a container and the widgets inside it, so the frame's hover and disabled colours show
// through behind the labels and the switch.
const char kCheckBoxCustomTransparent[] = "QWidget { background: transparent; }";
}  // namespace

CheckBoxCustom::CheckBoxCustom(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName("CheckBoxCustom");
    resize(314, 79);
    setWindowTitle(tr("Form"));
    auto* outer = new QHBoxLayout(this);
    outer->setObjectName("horizontalLayout");
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    widgetFrame = new QWidget(this);
    widgetFrame->setObjectName("widgetFrame");
    widgetFrame->setStyleSheet(kCheckBoxCustomFrameStyle);
    widgetFrame->setAttribute(Qt::WA_StyledBackground);
    outer->addWidget(widgetFrame);
    auto* frameRow = new QHBoxLayout(widgetFrame);
    frameRow->setObjectName("horizontalLayout_2");
    frameRow->setSpacing(0);
    frameRow->setContentsMargins(15, 13, 15, 13);
    auto* texts = new QWidget(widgetFrame);
    texts->setObjectName("widget");
    texts->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    texts->setStyleSheet(kCheckBoxCustomTransparent);
    auto* textColumn = new QVBoxLayout(texts);
    textColumn->setObjectName("verticalLayout_2");
    textColumn->setSpacing(2);
    const QMargins base = textColumn->contentsMargins();
    textColumn->setContentsMargins(3, 3, base.right(), 3);
    labText = new QLabel(texts);
    labText->setObjectName("labText");
    QFont font = labText->font();
    font.setPointSize(11);
    font.setBold(false);
    labText->setFont(font);
    // A style sheet's font size takes precedence over the widget's font, so this value and the
    // point size above have to change together.
    labText->setStyleSheet("font-size: 11pt;\n");
    labText->setWordWrap(true);
    labDescription = new QLabel(texts);
    labDescription->setObjectName("labDescription");
    labDescription->setStyleSheet("font-size: 10pt;\n");
    labDescription->setWordWrap(true);
    textColumn->addWidget(labText);
    textColumn->addWidget(labDescription);
    textColumn->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    frameRow->addWidget(texts);
    auto* switchBox = new QWidget(widgetFrame);
    switchBox->setObjectName("widget_2");
    switchBox->setStyleSheet(kCheckBoxCustomTransparent);
    auto* switchColumn = new QVBoxLayout(switchBox);
    switchColumn->setObjectName("verticalLayout");
    // This spacer and its twin below the switch share the spare height equally, which centres the
    // switch beside a text of several lines.
    switchColumn->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    chkBox = new QCheckBox(switchBox);
    chkBox->setObjectName("chkBox");
    chkBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    chkBox->setMinimumSize(28, 16);
    chkBox->setMaximumSize(28, 16);
    chkBox->setStyleSheet(kCheckBoxCustomSwitchStyle);
    switchColumn->addWidget(chkBox);
    switchColumn->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    frameRow->addWidget(switchBox);

    // Signal to signal: a press on the card and a setChecked from code are both reported here.
    // Setting the state it already has emits nothing.
    connect(chkBox, &QCheckBox::stateChanged, this, &CheckBoxCustom::stateChanged);
    for (QLabel* label : {labText, labDescription}) {
        // In a right-to-left layout Qt mirrors a plain AlignRight to the left edge; AlignAbsolute
        // keeps it on the right. The direction is read once, during construction.
        if (layoutDirection() == Qt::RightToLeft) label->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
        // No embossed shadow under disabled text.
        QPalette palette = label->palette();
        palette.setColor(QPalette::Disabled, QPalette::Light, QColor(0, 0, 0, 0));
        label->setPalette(palette);
    }
    // The sheet was applied before this property existed, and changing a property does not restyle
    // a widget. Unpolish and polish make the style match the theme selectors again; without them
    // the frame could keep its plain colours.
    widgetFrame->setProperty("theme", QString::fromStdString(UIThemeName()));
    widgetFrame->style()->unpolish(widgetFrame);
    widgetFrame->style()->polish(widgetFrame);
}

// The whole card is the switch: the press never reaches the children's own handling.
void CheckBoxCustom::mousePressEvent(QMouseEvent*) { chkBox->setChecked(!chkBox->isChecked()); }
