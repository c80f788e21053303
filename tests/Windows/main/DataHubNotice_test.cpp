// The box that tells a device was found, as the program shows it: the port's path stands as
// written, whatever it holds, beside a path of plain letters.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QTextDocument>
#include <cstdlib>
#include <string>

#include "../QtGUI/QtGUITestSupport.h"
#include "Windows/main/DataHubWiring.h"
#include "datahub/SerialPortDevice.h"
#include "support/WaitUntil.h"
#include "tests/datahub/DataHubRig.h"

namespace {

using zumi_test::WaitUntil;

// The text a reader of the box sees: a label reads rich text out of anything that looks like it
// unless it is told the text is plain.
std::string ShownText(const QMessageBox& box) {
    const QString text = box.text();
    // Follows the choice a label makes: declared plain text stands as it is, while automatic
    // format counts as plain only if Qt finds no markup in it.
    const bool plain = box.textFormat() == Qt::PlainText ||
                       (box.textFormat() == Qt::AutoText && !Qt::mightBeRichText(text));
    if (plain) return text.toStdString();
    // Rendering the text as HTML drops its tags, so a path ending in "<i>hub1" would come back
    // ending in "hub1" and fail the comparison.
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText().toStdString();
}

class DataHubNoticeTest : public QtGUIFixture {
protected:
    void TearDown() override {
        SetDataHubNotice(nullptr);
        if (!dir_.empty()) {
            // The links go first, since rmdir removes only an empty directory.
            for (const auto& link : links_) ::unlink(link.c_str());
            ::rmdir(dir_.c_str());
        }
        QtGUIFixture::TearDown();
    }
    // Gives a target a path with a chosen last part. The directory is made on first use, with
    // mkdtemp filling in the X's in place; an empty result means the link could not be made.
    std::string Link(const std::string& target, const std::string& name) {
        if (dir_.empty()) {
            std::string pattern = ::testing::TempDir() + "datahub-notice.XXXXXX";
            if (::mkdtemp(pattern.data())) dir_ = pattern;
        }
        const std::string link = dir_ + "/" + name;
        if (::symlink(target.c_str(), link.c_str()) != 0) return {};
        links_.push_back(link);
        return link;
    }

private:
    std::string dir_;
    std::vector<std::string> links_;
};

TEST_F(DataHubNoticeTest, TheFoundDevicesPortShowsAsItsPathStands) {
    datahub_test::FakeSerialDevice rad97(921600, "01/02/24 10:11:12 SN=12345 SPO2=097% BPM=072 PI=01.23\r\n");
    ASSERT_TRUE(rad97.Ready());
    RegisterDataHub();
    SerialTiming quick;
    quick.readIntervalMs = 0;
    quick.readTotalMs = 400;
    quick.readPauseMs = 20;
    quick.scanPauseMs = 50;
    // The first name is the control; the second holds a tag that a rich text label would swallow.
    for (const char* name : {"hub0", "<i>hub1"}) {
        const std::string port = Link(rad97.Path(), name);
        ASSERT_FALSE(port.empty()) << name;
        SerialPortDevice device(quick, [port] { return std::vector<zplat::SerialPortEntry>{{port, false}}; });
        device.EnumerateSerialPorts();
        device.StartScanning();
        ASSERT_TRUE(WaitUntil([&] { return device.Reading(); })) << name;
        device.Stop();
        std::string shown;
        ASSERT_TRUE(WaitUntil([&] {
            // Widgets may only be touched on the Qt thread, so each poll does its search there.
            OnQt([&] {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    auto* box = qobject_cast<QMessageBox*>(w);
                    // The last four characters, "hub0" or "hub1", tell this pass's box from
                    // another's and match even if the "<i>" before them was altered, leaving that
                    // to the full comparison.
                    if (!box || !box->text().contains(QString::fromStdString(port).right(4))) continue;
                    shown = ShownText(*box);
                    box->close();
                }
            });
            return !shown.empty();
        })) << name;
        EXPECT_EQ(shown, "Detected Datahub device Rad97 in port " + port + " with baudRate 921600") << name;
    }
}

}  // namespace
