#include "Windows/main/DataHubWiring.h"

#include <QMessageBox>
#include <memory>
#include <string>

#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/QtGUI/QtText.h"
#include "datahub/SerialPortDevice.h"
#include "datahub/ServerContext.h"

void RegisterDataHub() {
    // The origins that may read the vitals are the clinic pages', which the clinic page's
    // registration names (RegisterClinicPage): a platform's "webroot" is a path, no origin.
    // Not modal and not waited for: the scan goes on to read the device while the box shows.
    SetDataHubNotice([](const std::string& caption, const std::string& text) {
        QtGUIThread::PostEvent([caption, text] {
            auto* box = new QMessageBox(QMessageBox::NoIcon, zumiqt::Q(caption), zumiqt::Q(text), QMessageBox::Ok);
            // The text names the port as its path stands (an install value may name any path):
            // never read as markup.
            box->setTextFormat(Qt::PlainText);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setModal(false);
            box->show();
        });
    });
}
