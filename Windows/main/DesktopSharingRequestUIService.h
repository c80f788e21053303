#pragma once
// The notices of a desktop-share request between two participants of a meeting, on both
// sides: the asker's "waiting" popup with Cancel, the asked participant's request with Accept
// and Decline, each turned into the other side's answer (cancelled, accepted, rejected) when
// it comes, and both taken away when the other participant leaves the meeting. At most one
// notice per account and direction. Every entry point may be called from any thread.
#include <map>
#include <mutex>
#include <string>

#include "ApplicationLayer/UID/UID.h"
#include "Tools/Service/ZumiService.h"

class DesktopSharingRequestUIService : public ZumiService<DesktopSharingRequestUIService> {
    friend class ZumiService<DesktopSharingRequestUIService>;

public:
    ~DesktopSharingRequestUIService() override;

    // The user asked `user` to share (the request was sent).
    void ShowWaitingNotification(const UID& user);
    // `user` asks the user to share.
    void ShowRequestNotification(const UID& user);
    // `user` withdrew the request.
    void OnRequestCancelled(const UID& user);
    // `user` answered the user's request.
    void OnResponse(const UID& user, bool accepted);
    void RemoveRequestNotification(const std::string& account);
    void RemoveWaitingNotification(const std::string& account);

    // The notification ids shown, by account ("" when none).
    std::string WaitingNotification(const std::string& account);
    std::string RequestNotification(const std::string& account);

    void OnStop() override;

private:
    DesktopSharingRequestUIService();

    std::mutex lock_;
    std::map<std::string, std::string> waiting_;
    std::map<std::string, std::string> requests_;
    int meetingCallback_ = 0;
};

// Starts the service and hands it the incoming requests and answers and the meeting windows'
// "Request Desktop Sharing".
void RegisterDesktopSharingRequests();
