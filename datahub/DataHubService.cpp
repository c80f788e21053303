#include "datahub/DataHubService.h"

#include "datahub/ServerContext.h"

// The certificate and key are read from the working folder; the system never makes them.
DataHubService::DataHubService() { ServerContext::Start("cert.pem", "key.pem", "/vitals"); }

DataHubService::~DataHubService() = default;

void DataHubService::OnStop() { ServerContext::Shutdown(); }
