// The token field offscreen: its rows and their removal, chips removed by their button, the
// typed text reaching the owner once per change, focus moving into the editor, and chips
// wrapping when their name is wider than the row.
#include "Windows/QtGUI/QtMultiSelectInput.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include "Windows/QtGUI/QtTestApplication.h"
#include "support/QtWaitUntil.h"

namespace {

class MultiSelectInput : public QtTest {
protected:
    static std::shared_ptr<multiSelectInputItemInfo_t> Item(const std::string& name) {
        auto item = std::make_shared<multiSelectInputItemInfo_t>();
        item->value = QString::fromStdString(name);
        item->displayName = name;
        return item;
    }
    // Shown and laid out, so every row has its editor.
    void Show(QtMultiSelectInput& input) {
        input.resize(400, 200);
        input.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&input));
        ZUMI_TRY_VERIFY_WITH_TIMEOUT(input.Delegate()->CurrentEditor() != nullptr, 10000);
    }
    static QtMultiSelectInputItem* ChipAt(QtMultiSelectInput& input, int row) {
        return qobject_cast<QtMultiSelectInputItem*>(input.indexWidget(input.Model()->index(row, 0)));
    }
};

TEST_F(MultiSelectInput, TheEditorRowIsAlwaysLastAndCannotBeRemoved) {
    QtMultiSelectInput input;
    QtMultiSelectInputModel* model = input.Model();
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_TRUE(model->data(model->index(0, 0)).value<multiSelectInputLineEditInfoPtr_t>());
    EXPECT_FALSE(model->removeRows(0, 1));

    input.AddItem(Item("ann"));
    input.AddItem(Item("bob"));
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->data(model->index(1, 0)).value<multiSelectInputItemInfoPtr_t>()->displayName, "bob");
    EXPECT_TRUE(model->data(model->index(2, 0)).value<multiSelectInputLineEditInfoPtr_t>());
    EXPECT_FALSE(model->data(QModelIndex()).isValid());

    struct Case {
        int row, count;
        bool removed;
    };
    // The editor row (2) is never part of a removal.
    for (const Case c : {Case{0, 0, false}, Case{-1, 1, false}, Case{2, 1, false}, Case{1, 2, false},
                         Case{0, 3, false}, Case{1, 1, true}}) {
        EXPECT_EQ(model->removeRows(c.row, c.count), c.removed) << c.row << "," << c.count;
    }
    ASSERT_EQ(input.GetItems().size(), 1u);
    EXPECT_EQ(input.GetItems()[0]->displayName, "ann");
}

TEST_F(MultiSelectInput, TheRemoveButtonReportsItsItemAfterTheRowIsGone) {
    QtMultiSelectInput input;
    input.AddItem(Item("ann"));
    input.AddItem(Item("bob"));
    input.AddItem(Item("cy"));
    Show(input);
    ZUMI_TRY_VERIFY_WITH_TIMEOUT(ChipAt(input, 1) != nullptr, 10000);
    QtMultiSelectInputItem* chip = ChipAt(input, 1);
    EXPECT_EQ(chip->Label()->text(), "bob");
    // The cross comes from the resources; a missing file leaves an empty button.
    EXPECT_FALSE(chip->RemoveButton()->icon().pixmap(10, 10).isNull());

    int rowsWhenReported = -1;
    std::shared_ptr<multiSelectInputItemInfo_t> reported;
    QObject::connect(&input, &QtMultiSelectInput::OnItemRemoved,
                     [&](const std::shared_ptr<multiSelectInputItemInfo_t>& item) {
                         reported = item;
                         rowsWhenReported = input.Model()->rowCount();
                     });
    QTest::mouseClick(chip->RemoveButton(), Qt::LeftButton);
    ASSERT_TRUE(reported);
    EXPECT_EQ(reported->displayName, "bob");
    EXPECT_EQ(rowsWhenReported, 3);
    ASSERT_EQ(input.GetItems().size(), 2u);
    EXPECT_EQ(input.GetItems()[1]->displayName, "cy");
}

TEST_F(MultiSelectInput, TypingReachesTheRecordOncePerChangeAndClearTextEmptiesIt) {
    QtMultiSelectInput input;
    input.setLayoutDirection(Qt::RightToLeft);
    input.SetPlaceholderText("Search people");
    Show(input);
    QTextEdit* editor = input.Delegate()->CurrentEditor();
    EXPECT_EQ(editor->placeholderText(), "Search people");
    QSignalSpy changed(&input, &QtMultiSelectInput::textChanged);
    editor->setFocus();
    QTest::keyClicks(editor, "bo");
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(input.Text(), "bo");
    EXPECT_EQ(input.Model()->LineEdit()->text, "bo");

    input.ClearText();
    EXPECT_EQ(changed.count(), 3);
    EXPECT_TRUE(input.Text().isEmpty());
    EXPECT_EQ(editor->alignment(), Qt::AlignRight | Qt::AlignAbsolute);
}

// The editor row's height is measured from the typed text on every layout of the view:
// text that looks like markup, an image tag even, is measured as the text it is.
TEST_F(MultiSelectInput, TypedMarkupIsMeasuredAsText) {
    QtMultiSelectInput input;
    input.AddItem(Item("cy"));
    Show(input);
    QTextEdit* editor = input.Delegate()->CurrentEditor();
    editor->setFocus();
    QTest::keyClicks(editor, "<img src=x>");
    input.doItemsLayout();
    const QModelIndex editorRow = input.Model()->index(input.Model()->rowCount() - 1, 0);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 380, 30);
    const QSize markup = input.Delegate()->sizeHint(option, editorRow);
    EXPECT_EQ(input.Text(), "<img src=x>");
    editor->setPlainText("ab");  // the control: no markup, one line
    EXPECT_EQ(input.Delegate()->sizeHint(option, editorRow).height(), markup.height());
}

// The view closes editors scrolled out of sight and opens them again when their row is
// painted: the new editor shows what was typed as it was typed, markup-like text included.
TEST_F(MultiSelectInput, AReopenedEditorKeepsTheTypedTextAsTyped) {
    for (const QString typed : {QStringLiteral("ann"), QStringLiteral("<b>ann</b>"), QStringLiteral("<img src=x>bo")}) {
        SCOPED_TRACE(typed.toStdString());
        QtMultiSelectInput input;
        input.AddItem(Item("cy"));
        Show(input);
        QPointer<QTextEdit> first = input.Delegate()->CurrentEditor();
        first->setFocus();
        QTest::keyClicks(first, typed);
        ASSERT_EQ(input.Text(), typed);
        const QModelIndex editorRow = input.Model()->index(input.Model()->rowCount() - 1, 0);
        // The next paint opens the row's editor again (opened here too, in case none comes).
        input.closePersistentEditor(editorRow);
        input.openPersistentEditor(editorRow);
        ZUMI_TRY_VERIFY_WITH_TIMEOUT(
            first.isNull() && input.Delegate()->CurrentEditor() != nullptr, 10000);
        EXPECT_EQ(input.Delegate()->CurrentEditor()->toPlainText(), typed);
        EXPECT_EQ(input.Text(), typed) << "the owner's search text changed by itself";
    }
}

TEST_F(MultiSelectInput, FocusOnTheViewMovesIntoTheEditorAndIsReported) {
    QWidget window;
    auto* input = new QtMultiSelectInput(&window);
    auto* other = new QTextEdit(&window);
    input->setGeometry(0, 0, 300, 100);
    other->setGeometry(0, 120, 300, 40);
    window.resize(300, 200);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy focus(input, &QtMultiSelectInput::FocusChange);
    other->setFocus();
    input->setFocus();
    ZUMI_TRY_VERIFY_WITH_TIMEOUT(input->Delegate()->CurrentEditor() != nullptr, 10000);
    ZUMI_TRY_VERIFY_WITH_TIMEOUT(input->Delegate()->CurrentEditor()->hasFocus(), 10000);
    ZUMI_TRY_VERIFY_WITH_TIMEOUT(!focus.isEmpty(), 10000);
    EXPECT_TRUE(focus.last().at(0).toBool());
    other->setFocus();
    ZUMI_TRY_VERIFY_WITH_TIMEOUT(!focus.last().at(0).toBool(), 10000);
}

TEST_F(MultiSelectInput, ANameWiderThanTheRowWrapsTheChipInLinesOfThirty) {
    QtMultiSelectInput input;
    const std::string name = "Bartholomew Maximilian Fitzgerald-Worthington the Third of Somewhere";
    input.AddItem(Item(name));
    const QtMultiSelectInputItem measure(nullptr);
    const int textWidth = QFontMetrics(measure.Label()->font()).horizontalAdvance(QString::fromStdString(name));
    struct Case {
        int avail, height, width;
    };
    const int half = (textWidth + 1) / 2, third = (textWidth + 2) / 3;
    for (const Case c : {Case{textWidth + 10, 30, textWidth + 49}, Case{half, 60, half + 49},
                         Case{third, 90, third + 49}}) {
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, c.avail + 49, 20);
        EXPECT_EQ(input.Delegate()->sizeHint(option, input.Model()->index(0, 0)), QSize(c.width, c.height)) << c.avail;
    }
}

}  // namespace
