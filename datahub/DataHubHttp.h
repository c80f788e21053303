#pragma once
// The little of HTTP the data hub speaks: the request line, the Origin field, and the three
// answers.
#include <functional>
#include <string>
#include <vector>

// "https://Clinic.Example:443/app/" gives "https://clinic.example"; empty for anything but an
// http or https address with a host.
std::string DataHubOrigin(const std::string& url);

// The request line and the one header field the answer depends on.
struct DataHubRequest {
    std::string method;
    std::string target;
    std::string version;
    std::string origin;  // the Origin field's value, empty without one
};
DataHubRequest ParseDataHubRequest(const std::string& header);
// The whole answer to a request; `document` builds the JSON text of a 200.
std::string DataHubAnswer(const DataHubRequest& request, const std::string& path, bool originAllowed,
                          const std::function<std::string()>& document);


// The entries of a list setting, separated by blanks, commas or semicolons.
std::vector<std::string> DataHubListEntries(const std::string& text);
