#pragma once
// The asset service's answer to an upload, {"asset_id": "..."}: the id it gave the file, which
// becomes part of a URL and of a cache file name.
#include <string>

// The id when the answer is a JSON object whose "asset_id" is a plain token (letters, digits,
// "_" and "-"); empty otherwise, with `why` telling when the answer is no JSON object at all.
std::string ChatUploadReplyAssetId(const std::string& reply, std::string* why = nullptr);
