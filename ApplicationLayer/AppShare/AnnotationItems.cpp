/*
 * Orders annotation items by their id, copies values from one item to another and thins out
 * free-hand points. The derived copies take their own fields first and leave position and z-order
 * to the base.
 */
#include "ApplicationLayer/AppShare/AnnotationItems.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zmt::appshare::annotation {

bool AnnotationItemID::operator<(const AnnotationItemID& other) const {
    if (jid == other.jid) {
        if (model != other.model) return model < other.model;
        return sequence < other.sequence;
    }
    const size_t n = std::min(jid.size(), other.jid.size());
    // The shorter length bounds the comparison, so a tie here is settled by the sizes.
    const int c = std::memcmp(jid.data(), other.jid.data(), n);  // unsigned bytes
    if (c != 0) return c < 0;
    return jid.size() < other.jid.size();
}

void CAnnotationItem::CopyFrom(const CAnnotationItem& other) {
    position = other.position;
    zOrder = other.zOrder;
}

void CAnnotationLine::CopyFrom(const CAnnotationItem& other) {
    if (const auto* line = dynamic_cast<const CAnnotationLine*>(&other)) {
        points = line->points;
        lineFlag = line->lineFlag;
        color = line->color;
        width = line->width;
    }
    CAnnotationItem::CopyFrom(other);
}

void CAnnotationText::CopyFrom(const CAnnotationItem& other) {
    if (const auto* t = dynamic_cast<const CAnnotationText*>(&other)) {
        fontSize = t->fontSize;
        textValue = t->textValue;
        color = t->color;
        text = t->text;
    }
    CAnnotationItem::CopyFrom(other);
}

bool CAnnotationLine::AddPoint(AnnotationPoint p) {
    if (!points.empty()) {
        const float dx = p.x - points.back().x, dy = p.y - points.back().y;
        // Measured from the last point kept, so dropped points do not shift the reference and a
        // slow drag still adds up. After (0,0), the point (2,2) at about 2.83 is dropped and (0,3)
        // is kept.
        if (std::sqrt(dx * dx + dy * dy) < kMinPointDistance) return false;
    }
    points.push_back(p);
    return true;
}

}  // namespace zmt::appshare::annotation
