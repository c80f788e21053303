/*
 * Turns a stored chat message into a fresh row content object, never null, choosing file, picture,
 * styled text or plain text by which alternative the record holds. The message body travels only
 * with the two text forms.
 */
#include "Windows/Chat/chat_widget/ChatArchivedRows.h"

std::shared_ptr<MessageContent> ArchivedRowContent(const ResultChatMessage& r) {
    auto content = std::make_shared<MessageContent>();
    // The case numbers are positions in the record's variant, so they must follow the order of its
    // alternatives: std::get throws when the type taken is not the one held.
    switch (r.Content.index()) {
        case 1: {
            const auto& f = std::get<ArchivedFile>(r.Content);
            FileContent file;
            file.file.url = f.href;
            file.file.fileName = f.download;
            file.file.fileType = f.type;
            file.file.fileSize = f.size;
            *content = file;
            break;
        }
        case 2: {
            ImageContent image;
            image.url = std::get<ArchivedImage>(r.Content).src;
            *content = image;
            break;
        }
        case 3: {
            const auto& s = std::get<ArchivedStyling>(r.Content);
            StyledTextContent styled;
            styled.text = r.Body;
            // Begin and end are copied as stored, and the body above is copied unaltered too, so
            // the positions keep their meaning.
            for (const auto& m : s.mentions) styled.styling.mentions.push_back({m.jid, m.begin, m.end});
            for (const auto& reply : s.replies) {
                XMPP::ChatReplyPart part;
                part.id = reply.id;
                part.to = reply.to;
                part.senderName = reply.originalSenderName;
                part.messageType = reply.originalMessageType;
                part.preview = reply.originalMessagePreview;
                part.thumbnail = reply.originalMessageThumbnail;
                styled.styling.replies.push_back(part);
            }
            *content = styled;
            break;
        }
        default:
            *content = TextContent{r.Body};
    }
    return content;
}
