#include "Windows/main/DataHubWiring.h"

#include <QMessageBox>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/Clinic/ClinicRecords.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/QtGUI/QtText.h"
#include "datahub/SerialPortDevice.h"
#include "datahub/ServerContext.h"

void RegisterDataHub() {
    SetDataHubOriginSource([] {
        std::vector<std::string> roots;
        ZumiRuntimeSettings& settings = ZumiRuntimeSettings::Instance();
        std::lock_guard<std::mutex> g(settings.listsLock);
        for (const auto& platform : settings.clinicPlatforms)
            if (platform && !platform->webroot.empty()) roots.push_back(platform->webroot);
        return roots;
    });
    // Not modal and not waited for: the scan goes on to read the device while the box shows.
    SetDataHubNotice([](const std::string& caption, const std::string& text) {
        QtGUIThread::PostEvent([caption, text] {
            auto* box = new QMessageBox(QMessageBox::NoIcon, zumiqt::Q(caption), zumiqt::Q(text), QMessageBox::Ok);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setModal(false);
            box->show();
        });
    });
}
