#pragma once

#include "../http/multipartparser.h"
#include "apicontext.h"

namespace tolvan::server {

/// An upload's form as far as it could be read, and the reply that refuses it when it could not
/// be read whole (400 not a form or malformed, 413 a part over its limit, 500 not storable).
struct FormUpload
{
    MultipartForm form;
    std::optional<HttpResponse> refusal;
};

/// Reads the multipart form of an upload route (the request's body), its files into
/// `directory`.
FormUpload readForm(const ApiRequest &request, const QString &directory,
                    MultipartParser::Limits limits);

/// Whether `senderId` may post to `recipientId` (a file offer, a voice clip): a bot, or a user
/// whose own contact row for the sender is accepted, or blocks the sender (what is sent is then
/// stored but held back from them, without telling the sender).
bool recipientAccepts(Database &db, Directory &directory, const QString &senderId,
                      const QString &recipientId);

/// A file name a client gave, checked for use as a label (never as a path): not empty, at most
/// 255 bytes of UTF-8, no path separators, no control characters, not "." or "..". The reason
/// it is refused, or nothing when it is fine.
std::optional<QString> fileNameProblem(const QString &name);

/// A client's file name made fit to show: the part after the last path separator, without
/// control characters, trimmed, cut to 255 bytes of UTF-8; `fallback` when nothing is left.
QString cleanFileName(const QString &name, const QString &fallback);

} // namespace tolvan::server
