// The contacts page's video-call button: offered on the row under the mouse while the call
// mesh runs, and a press calls that contact through it (the mesh on virtual time).
#include <QEnterEvent>
#include <QPushButton>
#include <QTest>

#include "ContactsTestSupport.h"
#include "Windows/address_book/ContactsRowWidgets.h"
#include "Windows/address_book/ContactsTreeModel.h"
#include "tests/ApplicationLayer/Mesh/MeshRig.h"

namespace contacts_test {
namespace {

void Hover(QWidget& row) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&row, &enter);
}

TEST_F(ContactsModelTest, TheVideoCallButtonCallsTheRowsContactThroughTheMesh) {
    model->Reload({Entry("bob", {"Team"})});
    ContactsTreeModel tree;
    tree.SetAddressbookModelObserver(observer);
    tree.Rebuild();
    const QModelIndex bob = tree.index(0, 0, tree.index(0, 0));
    {
        ContactsItemWidget row;
        row.SetModelIndex(bob);
        row.show();
        Hover(row);
        EXPECT_FALSE(row.btnStartVideoCall->isVisible());  // no mesh, no calls
    }
    meshrig::MeshRig rig;
    const UIDBare contact("bob", kServer);
    rig.env->own = UID("alice", kServer, "desk");
    rig.env->contacts = {contact};
    rig.env->resources[contact] = {{"zumi-desktop-desk", 1}};
    ContactsItemWidget row;
    row.SetModelIndex(bob);
    row.show();
    Hover(row);
    ASSERT_TRUE(row.btnStartVideoCall->isVisible());
    QTest::mouseClick(row.btnStartVideoCall, Qt::LeftButton);
    rig.queue->RunFor(100);
    const auto requests = rig.env->Of("request");
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(contact.ToString(), requests[0].to);
    EXPECT_EQ(ZumiMeshCallTypes::CALL_STATE_CONNECTING, rig.State(UID("bob", kServer, "zumi-desktop-desk")));
}

}  // namespace
}  // namespace contacts_test
