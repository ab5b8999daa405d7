// Fuzzes the multipart/form-data reader as the upload routes drive it: the body arrives in
// pieces, file parts go to disk. Limits must hold, and no file may be left behind once the form
// (or the failed parser) is gone.
#include "http/multipartparser.h"

#include <cstdint>
#include <cstdlib>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace tolvan::server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir directory;
    if (size < 1 || !directory.isValid())
        return 0;
    const qsizetype step = 1 + data[0] % 97;
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    // The first line may also be tried as a Content-Type value.
    const qsizetype newline = body.indexOf('\n');
    const QByteArray boundary = MultipartParser::boundaryOf(body.left(newline < 0 ? 0 : newline));
    if (boundary.size() > 70)
        abort(); // no boundary longer than the multipart rules allow

    MultipartParser::Limits limits;
    limits.maxFieldBytes = 64;
    limits.maxFileBytes = 1024;
    limits.maxParts = 4;
    limits.maxHeaderBytes = 256;
    {
        MultipartParser parser("XyZ", directory.path(), limits);
        bool ok = true;
        for (qsizetype at = 0; at < body.size() && ok; at += step)
            ok = parser.feed(QByteArrayView(body).sliced(at, std::min(step, body.size() - at)));
        if (ok && parser.finish()) {
            const MultipartForm form = parser.takeForm();
            if (form.files().size() + form.fields().size() > limits.maxParts)
                abort();
            for (const QString &value : form.fields())
                if (value.size() > limits.maxFieldBytes) // a byte decodes to at most one unit
                    abort();
            for (const MultipartForm::File &file : form.files())
                if (file.size > limits.maxFileBytes || QFileInfo(file.path).size() != file.size)
                    abort();
        }
    }
    if (!QDir(directory.path()).isEmpty(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        abort(); // a stored part outlived its form
    return 0;
}
