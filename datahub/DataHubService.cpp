#include "datahub/DataHubService.h"

#include <string>

#include "Tools/Windows/zumiRegEdit.h"
#include "datahub/ServerContext.h"

// The certificate and key are read from the working folder (the program's folder, as the
// start-up leaves it) unless the install value "DataHubCertificateFolder" names another; the
// system never makes them.
DataHubService::DataHubService() {
    std::string folder;
    ReadClientRegistryStringSilently("DataHubCertificateFolder", folder);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    ServerContext::Start(folder + "cert.pem", folder + "key.pem", "/vitals");
}

DataHubService::~DataHubService() = default;

void DataHubService::OnStop() { ServerContext::Shutdown(); }
