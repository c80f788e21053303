#pragma once
// The reason text of a room invitation from a meeting's participant: JSON naming the resource
// the invitation is meant for, {"resource": "..."}. Any inviter writes it.
#include <optional>
#include <string>

struct MeetingInviteReason {
    // The resource the invitation names; none when the text names none or is not JSON.
    std::optional<std::string> resource;
    // Why a text that is not empty could not be read; empty when it was read.
    std::string unreadable;
};

MeetingInviteReason ReadMeetingInviteReason(const std::string& reason);
