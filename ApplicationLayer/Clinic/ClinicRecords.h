#pragma once
// Records of the clinic platforms: the API token of one platform and the platform itself.
// Both are shared and never changed after they are made; a token is replaced as a whole.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Clinic {

// The outcome of a failed clinic operation; success is a null pointer. The code is an HTTP
// status as text, the platform's own code, or one of "400", "401", "500", "1", "-1".
struct Error {
    std::string code;
    std::string message;
};

// API token of one clinic platform; times are seconds since 1970-01-01 UTC.
struct Token {
    std::string platform;  // the platform's name, key of the token store
    std::string token;     // sent as "X-ApiToken"
    int64_t expiry = 0;
    std::string refresh_token;
    int64_t refresh_expiry = 0;
};

// Refresh periods of a platform's dashboard, in seconds.
struct PollingInterval {
    int64_t active = 60;
    int64_t inactive = 300;
};

// One clinic platform named by the account's post-login parameters.
struct Platform {
    std::string name;
    std::string api_endpoint;
    int64_t version = 0;
    std::string api_key;  // sent as "X-ApiKey"
    std::string type;
    std::string webroot;
    std::string title;
    std::string session_expired_url_pattern = "/login";
    std::shared_ptr<PollingInterval> polling_interval = std::make_shared<PollingInterval>();
};

// A person the platform knows: a visit's patient, its provider, a host, an action's author.
struct User {
    std::string id;
    std::string code;
    std::string zumiid;  // the person's account name here; empty when there is none
    std::string full_name;
    std::string first_name;
    std::string last_name;
    std::string email;
    std::string role;
};

using Hosts = std::vector<std::shared_ptr<User>>;

struct Room {
    std::string id, slug, name, code;
};

struct Account {
    std::string code, domain, name;
};

struct Meeting {
    std::string meeting_id;
    std::string visit_chat_room;
};

struct VisitAction {
    std::shared_ptr<User> user;
    std::string action;
};

// The platform's display and upload settings of a visit.
struct VisitZM {
    std::string tag;
    int64_t tag_timeout = 0;
    std::string meeting_override_url;
    bool meeting_hide_join_info = false;
    bool recording_enabled = false;
    bool recording_manual_control = false;
    bool recording_audio_only = false;
    std::string api_endpoint;
    std::string api_files_batch_upload;
    std::string api_files_batch_upload_nested;  // "api"."files"."batch_upload"
};

// One patient visit of a platform's waiting room.
struct Visit {
    std::string id;
    std::string member_id;
    std::string account_code;
    int64_t type = 0;
    int64_t status = 0;
    std::string room_id;
    std::shared_ptr<User> member = std::make_shared<User>();
    bool is_exclusive = false;
    bool disallow_multiple_providers_take_visit = false;
    bool show_warning_for_group_call = false;
    std::shared_ptr<User> provider;
    std::shared_ptr<Room> room = std::make_shared<Room>();
    std::shared_ptr<Account> account = std::make_shared<Account>();
    std::shared_ptr<Platform> platform;
    std::shared_ptr<Hosts> hosts;
    std::shared_ptr<Meeting> meeting;
    std::shared_ptr<VisitAction> last_action;
    std::shared_ptr<VisitZM> zm;
    int64_t start = 0;
};

}  // namespace Clinic
