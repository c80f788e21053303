#pragma once
// The drawn items of a share's annotation: free-hand lines and texts, their identifier and its
// order, and how one item takes over another's values. Plain values: whoever holds them guards them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zmt::appshare::annotation {

struct AnnotationPoint {
    float x = 0, y = 0;
    bool operator==(const AnnotationPoint&) const = default;
};

// Who made an item (the creator's JID and the number its model drew for itself) and the
// item's number within that model.
struct AnnotationItemID {
    AnnotationItemID() = default;
    AnnotationItemID(std::string creatorJid, uint16_t modelNumber, uint16_t sequenceNumber)
        : jid(std::move(creatorJid)), model(modelNumber), sequence(sequenceNumber) {}
    std::string jid;
    uint16_t model = 0;
    uint16_t sequence = 0;
    // Same JID: by model number, then sequence number; else the JIDs' bytes, unsigned, a JID
    // that begins the other first.
    bool operator<(const AnnotationItemID& other) const;
    bool operator==(const AnnotationItemID&) const = default;
};

class CAnnotationItem {
public:
    enum Type : int32_t { kLine = 0, kText = 1 };
    virtual ~CAnnotationItem() = default;
    // The other's own fields when it is of the same kind; its position and z-order always;
    // never its id or baked-in flag.
    virtual void CopyFrom(const CAnnotationItem& other);
    virtual int32_t GetType() const = 0;
    virtual std::unique_ptr<CAnnotationItem> Clone() const = 0;

    AnnotationPoint position;
    float zOrder = 0;
    bool bakedIn = false;
    AnnotationItemID id;

protected:
    CAnnotationItem(AnnotationItemID itemId, AnnotationPoint pos, float z) : position(pos), zOrder(z), id(std::move(itemId)) {}
    CAnnotationItem(const CAnnotationItem&) = default;
};

class CAnnotationLine : public CAnnotationItem {
public:
    // Points closer than this to the last one are not added.
    static constexpr float kMinPointDistance = 3.0f;
    CAnnotationLine(AnnotationItemID itemId, AnnotationPoint pos, float z) : CAnnotationItem(std::move(itemId), pos, z) {}
    CAnnotationLine(const CAnnotationLine&) = default;
    void CopyFrom(const CAnnotationItem& other) override;
    int32_t GetType() const override { return kLine; }
    std::unique_ptr<CAnnotationItem> Clone() const override { return std::make_unique<CAnnotationLine>(*this); }
    // False when the point lies less than 3 from the last one (and is dropped).
    bool AddPoint(AnnotationPoint p);

    uint32_t color = 0xFF000000;  // 0xAARRGGBB
    int32_t width = 2;
    bool lineFlag = true;
    std::vector<AnnotationPoint> points;
};

class CAnnotationText : public CAnnotationItem {
public:
    CAnnotationText(AnnotationItemID itemId, AnnotationPoint pos, float z) : CAnnotationItem(std::move(itemId), pos, z) {}
    CAnnotationText(const CAnnotationText&) = default;
    void CopyFrom(const CAnnotationItem& other) override;
    int32_t GetType() const override { return kText; }
    std::unique_ptr<CAnnotationItem> Clone() const override { return std::make_unique<CAnnotationText>(*this); }

    uint32_t color = 0;
    float fontSize = 20.0f;
    int32_t textValue = 0;
    std::u16string text;
};

}  // namespace zmt::appshare::annotation
