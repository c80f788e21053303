#pragma once
// The data hub as a service of the start-up: it starts the HTTPS endpoint (and through it the
// serial side) once, and ends both when the services stop.
#include "Tools/Service/ZumiService.h"

class DataHubService : public ZumiService<DataHubService> {
    friend class ZumiService<DataHubService>;

public:
    ~DataHubService() override;
    void OnStop() override;

private:
    DataHubService();
};
