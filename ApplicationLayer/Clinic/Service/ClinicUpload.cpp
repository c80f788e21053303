// Uploads into the patient's record and the metadata of the visit being served.
#include <json/reader.h>

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "ApplicationLayer/Clinic/Service/ClinicAPI.h"
#include "ApplicationLayer/Clinic/Service/ClinicAPIService.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "Platform/Json.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/json_GETer.h"

namespace ClinicAPI {
namespace {

// The metadata and the observer's handle are guarded by the one lock. It is recursive because
// setVisitMetaData holds it while calling mergeVisitMetaData, which takes it again; a plain mutex
// would deadlock there.
struct StoredMetadata {
    std::recursive_mutex lock;
    Json::Value value;
    int observer = -1;  // the meeting-state observer's handle; -1 while none is registered
};

// A function-local static, so the first caller on whichever thread constructs it exactly once.
StoredMetadata& Stored() {
    static StoredMetadata stored;
    return stored;
}

// Code "-1" marks a failure found here before a request went out; errors from performRequest keep
// their own code.
ErrorPtr UploadError(std::string message) {
    return std::make_shared<Clinic::Error>(Clinic::Error{"-1", std::move(message)});
}

// Null, {} and [] count as empty. Scalars do not, so 0 or "" is still a value.
bool IsEmpty(const Json::Value& v) { return v.isNull() || ((v.isObject() || v.isArray()) && v.empty()); }

// Reads v[a][b] with each level checked first, because jsoncpp does not allow a member lookup on a
// string or number. A miss gives a reference to a static null, which stays valid after the call.
const Json::Value& At(const Json::Value& v, const char* a, const char* b) {
    static const Json::Value null;
    if (!v.isObject() || !v.isMember(a) || !v[a].isObject() || !v[a].isMember(b)) return null;
    return v[a][b];
}
// Tells presence only: a member that is there but null still counts.
bool Has(const Json::Value& v, const char* a, const char* b) {
    return v.isObject() && v.isMember(a) && v[a].isObject() && v[a].isMember(b);
}
// Numbers are turned into text, so an id sent as 42 compares equal to "42". A missing member, a
// bool, an object or an array gives an empty string.
std::string TextAt(const Json::Value& v, const char* a, const char* b) {
    const Json::Value& x = At(v, a, b);
    return x.isString() ? x.asString() : (x.isNumeric() ? x.asString() : std::string());
}

// Runs the notice on the calling thread, which for an upload is the thread that blocks on the
// request.
void Notify(const std::string& path, const std::string& text) {
    if (const auto notice = ClinicCollaborators::Get().uploadResultNotice)
        notice(path, text);
    else
        zumiLog("ClinicAPI::uploadFile: the desktop notice is not in this build", 2);
}

// Reduces a url to a comparable origin: the path, query and fragment are cut and the rest is
// lowercased. A text without "://" gives an empty string.
std::string SchemeHostPort(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return {};
    const size_t end = url.find_first_of("/?#", scheme + 3);
    std::string origin = url.substr(0, end);
    for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The default https port is written out, so host Abc without a port and abc:443 both end as
    // abc:443 and compare equal. Other schemes get no port added.
    if (origin.find(':', scheme + 3) == std::string::npos && origin.rfind("https://", 0) == 0) origin += ":443";
    return origin;
}

// Registered under the metadata lock, so two first stores never register two observers.
void RegisterObserverLocked(StoredMetadata& stored) {
    // With no meeting object yet the handle stays -1, and the next store tries again.
    if (stored.observer >= 0) return;
    auto meeting = ZumiMeeting::Instance();
    if (!meeting) return;
    stored.observer = meeting->AddMeetingStateCallback(
        ZumiMeeting::StateCallback([](const UID& uid, ZumiMeetingTypes::meetingStateChange_t change) {
            // Another participant's end leaves the data alone; it is dropped when the local user's
            // own meeting ends, so it cannot carry over to the next visit.
            if (change.newState != ZumiMeetingTypes::MEETING_ENDED || uid != UID::myself()) return;
            clearVisitMetaData();
        }));
}

}  // namespace

// Decides by the text after the last dot, so "scan.v2.pdf" is a pdf. The match is case-sensitive;
// an unknown or missing extension falls back to application/octet-stream.
std::string uploadContentType(const std::string& fileName) {
    static const std::map<std::string, std::string> types = {
        {"pdf", "application/pdf"}, {"png", "image/png"},         {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
        {"txt", "text/plain"},      {"json", "application/json"}, {"html", "text/html"}};
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // name. Cutting the folders first keeps a dot in a folder name from being taken for an
    // extension.
    const std::string name = fileName.substr(fileName.find_last_of('/') + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return "application/octet-stream";
    const auto it = types.find(name.substr(dot + 1));
    return it == types.end() ? "application/octet-stream" : it->second;
}

// Either field is enough, since uploadFile can build its url from the one or take the other as it
// is.
bool hasClinicEndpoint(const Json::Value& metadata) {
    return !TextAt(metadata, "clinic", "api_endpoint").empty() ||
           !TextAt(metadata, "clinic", "file_upload_api_url").empty();
}

// Checks the metadata, picks the url and headers, reads the whole file into memory and then blocks
// on the request. Null means success. Metadata errors are only returned, while an unreadable file
// or a failed request also raises a notice.
ErrorPtr uploadFile(const std::string& path, const Json::Value& metadata) {
    if (!hasClinicEndpoint(metadata)) {
        zumiLog("ClinicAPI::uploadFile. unable to upload file. missing clinic (api_endpoint or file_upload_api_url) "
                "field",
                0);
        return UploadError("missing clinic (api_endpoint or file_upload_api_url)");
    }
    if (!Has(metadata, "target", "id")) return UploadError("missing target id");
    if (!Has(metadata, "target", "type")) return UploadError("missing target type");
    if (!Has(metadata, "clinic", "code")) return UploadError("missing clinic code");
    const std::string targetId = TextAt(metadata, "target", "id");
    const std::string targetType = TextAt(metadata, "target", "type");
    const std::string clinicCode = TextAt(metadata, "clinic", "code");
    const std::string direct = TextAt(metadata, "clinic", "file_upload_api_url");
    // The ready-made upload url wins. The fallback is joined without a separator, so api_endpoint
    // has to bring its own trailing slash.
    const std::string url = !direct.empty() ? direct : TextAt(metadata, "clinic", "api_endpoint") + "api_v3/files/batch";

    zmt::URL_json_GETer getter;
    getter.label = "ClinicAPI::uploadFile";
    const std::string platformName = TextAt(metadata, "platform", "id");
    // The platform's token and key go only to the platform's own origin.
    const std::string platformBase = baseUrl(platformName);
    if (!platformName.empty() && !platformBase.empty() && SchemeHostPort(platformBase) == SchemeHostPort(url))
        applyHeaders(platformName, getter);
    else
        prepareRequest(getter);
    getter.SetHeader("X-AccountCode: " + clinicCode);
    getter.SetHeader("Content-Type: multipart/form-data");

    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) bytes.clear();
    // A file of zero bytes ends here too, with the same notice as one that could not be opened.
    if (bytes.empty()) {
        Notify(path, tr("Unable to open file for uploading.", ""));
        return UploadError("unable to open file");
    }
    auto field = [&getter](const std::string& name, const std::string& value) {
        // The size is passed explicitly, so curl does not look for a terminating zero. A part that
        // could not be created is skipped.
        if (curl_mimepart* part = getter.AddFormField(name)) curl_mime_data(part, value.data(), value.size());
    };
    field("meta.target.id", targetId);
    field("meta.target.type", targetType);
    field("meta.category", "user_document");
    const std::string fileName = path.substr(path.find_last_of('/') + 1);
    getter.AddFormBuffer("files.0.file", fileName, uploadContentType(fileName), bytes.data(), bytes.size());

    ErrorPtr e = performRequest(getter, url, std::string());
    if (e) {
        zumiLog((ZumiFormat("ClinicAPI::uploadFile %1% to %2% failed. code: %3% message: %4%") % fileName %
                 zmt::URL_GETer::StripQuery(url) % e->code % e->message)
                    .str(),
                0);
        Notify(path, (ZumiFormat(tr("File upload failed. code: %1% message: %2%", "")) % e->code % e->message).str());
        return e;
    }
    zumiLog((ZumiFormat("ClinicAPI::uploadFile %1% success") % fileName).str(), 2);
    Notify(path, tr("File uploaded successfully.", ""));
    return nullptr;
}

// Produces the layout uploadFile reads: target, clinic and platform. A null visit gives null,
// which the merge and IsEmpty treat as no metadata.
Json::Value buildVisitMetaData(const VisitPtr& visit) {
    if (!visit) return Json::Value();
    Json::Value m;
    m["target"]["id"] = visit->member_id;
    m["target"]["type"] = "user";
    m["target"]["first_name"] = visit->member->first_name;
    m["target"]["last_name"] = visit->member->last_name;
    m["target"]["full_name"] = visit->member->full_name;
    m["clinic"]["code"] = visit->account_code;
    if (visit->zm) {
        const auto& zm = *visit->zm;
        // The endpoint joined with its batch path comes first, and the nested value is used as it
        // stands when either half is missing. With neither, no upload url is set, and it can then
        // only come from stored metadata of the same target.
        if (!zm.api_files_batch_upload.empty() && !zm.api_endpoint.empty())
            m["clinic"]["file_upload_api_url"] = zm.api_endpoint + zm.api_files_batch_upload;
        else if (!zm.api_files_batch_upload_nested.empty())
            m["clinic"]["file_upload_api_url"] = zm.api_files_batch_upload_nested;
    }
    if (visit->platform) m["platform"]["id"] = visit->platform->name;
    return m;
}

// Merges recursively with incoming winning: {"a":{"x":1},"b":2} and {"a":{"y":3},"b":4} give
// {"a":{"x":1,"y":3},"b":4}. Arrays are replaced whole, and an incoming null overwrites too. If
// either side is no object, incoming is the result.
Json::Value mergeJson(const Json::Value& base, const Json::Value& incoming) {
    if (!base.isObject() || !incoming.isObject()) return incoming;
    Json::Value result = base;
    for (const std::string& key : incoming.getMemberNames()) {
        if (result.isMember(key) && result[key].isObject() && incoming[key].isObject())
            result[key] = mergeJson(result[key], incoming[key]);
        else
            result[key] = incoming[key];
    }
    return result;
}

// Returns the combination without storing it. An empty store yields incoming, and equal non-empty
// target ids merge the two.
Json::Value mergeVisitMetaData(const Json::Value& incoming) {
    StoredMetadata& stored = Stored();
    std::lock_guard<std::recursive_mutex> g(stored.lock);
    if (IsEmpty(stored.value)) return incoming;
    if (Has(stored.value, "target", "id") && Has(incoming, "target", "id")) {
        const std::string id = TextAt(stored.value, "target", "id");
        if (!id.empty() && id == TextAt(incoming, "target", "id")) return mergeJson(stored.value, incoming);
    }
    // Different or missing ids keep the stored metadata and drop incoming: with "7" stored, "8"
    // changes nothing until clearVisitMetaData runs. This keeps two patients' fields from mixing.
    return stored.value;
}

// Merging, storing and registering the observer happen under one hold of the lock, so no other
// store can slip between reading the old value and writing the new one.
void setVisitMetaData(const Json::Value& metadata) {
    StoredMetadata& stored = Stored();
    std::lock_guard<std::recursive_mutex> g(stored.lock);
    // Only objects are metadata: anything else would be read as an empty object everywhere.
    if (!metadata.isObject()) {
        zumiLog("ClinicAPI::setVisitMetaData: metadata that is no object, ignored", 1);
        return;
    }
    stored.value = mergeVisitMetaData(metadata);
    RegisterObserverLocked(stored);
}

// Text that does not parse leaves the stored metadata as it was.
void setVisitMetaDataFromText(const std::string& text) {
    Json::Value value;
    std::string error;
    if (!zplat::ParseJson(text, value, &error)) {
        zumiLog("Failed to parse visit meta data JSON: " + error, 0);
        return;
    }
    setVisitMetaData(value);
}

// The observer's handle is kept, so the next store does not register a second one.
void clearVisitMetaData() {
    StoredMetadata& stored = Stored();
    std::lock_guard<std::recursive_mutex> g(stored.lock);
    stored.value = Json::Value();
}

// Prefers the visit of the current meeting and falls back to what was stored. The service is asked
// before the lock is taken, so its lookup never runs under it.
Json::Value getCurrentVisitMetaData() {
    VisitPtr visit;
    if (auto service = ClinicAPIService::Instance()) visit = service->findVisitOfCurrentMeeting();
    // The visit is the incoming side, so its fields override stored ones while fields only the
    // store has survive. The merged value is not written back.
    if (visit) return mergeVisitMetaData(buildVisitMetaData(visit));
    StoredMetadata& stored = Stored();
    std::lock_guard<std::recursive_mutex> g(stored.lock);
    return stored.value;
}

// The result tells whether there is metadata, not whether a name was found: it can be true with
// name empty.
bool getCurrentVisitMetaDataAndName(Json::Value& metadata, std::string& name) {
    metadata = getCurrentVisitMetaData();
    name.clear();
    if (Has(metadata, "target", "full_name")) name = TextAt(metadata, "target", "full_name");
    // Used when full_name is missing or empty, and only if both parts are present as members. An
    // empty last name adds no trailing space.
    if (name.empty() && Has(metadata, "target", "first_name") && Has(metadata, "target", "last_name")) {
        name = TextAt(metadata, "target", "first_name");
        const std::string last = TextAt(metadata, "target", "last_name");
        if (!last.empty()) name += " " + last;
    }
    return !IsEmpty(metadata);
}

}  // namespace ClinicAPI
