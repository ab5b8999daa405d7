/*
 * Parses a multipart/form-data body in pieces, as it arrives. MultipartParser runs a state machine
 * (preamble, after a delimiter, part headers, part body, done) over a byte buffer: feed appends
 * bytes and repeats step until no more progress can be made, finish checks that the closing
 * delimiter was reached, and parse drives both from a device in 64 KiB reads. Plain fields collect
 * in memory and go into the MultipartForm's map; file parts stream into new owner-only files, each
 * listed in the form. The first error sticks, discarding the half-written file and the buffer. The
 * form deletes its listed files when it is destroyed, so takeForm passes them on to the caller.
 */
#include "multipartparser.h"

#include <QDir>
#include <QIODevice>
#include <QUuid>
#include <utility>

namespace tolvan::server {

// ---- MultipartForm ----

MultipartForm::~MultipartForm()
{
    // Every file still listed is deleted with the form, so uploads last only as long as the form
    // that holds them.
    removeFiles();
}

// The source is left with empty lists, so its destructor removes nothing this form now owns.
MultipartForm::MultipartForm(MultipartForm &&other) noexcept
    : m_fields(std::exchange(other.m_fields, {})), m_files(std::exchange(other.m_files, {}))
{
}

// The files this form already lists are deleted before it takes over the other's, since nothing
// would point at them afterwards; self-assignment is skipped so a form never deletes files it
// keeps.
MultipartForm &MultipartForm::operator=(MultipartForm &&other) noexcept
{
    if (this != &other) {
        removeFiles();
        m_fields = std::exchange(other.m_fields, {});
        m_files = std::exchange(other.m_files, {});
    }
    return *this;
}

// A failed removal is ignored; the list is emptied either way.
void MultipartForm::removeFiles()
{
    for (const File &file : std::as_const(m_files))
        QFile::remove(file.path);
    m_files.clear();
}

// A field sent with an empty value gives an empty string, while a field never sent gives nullopt.
std::optional<QString> MultipartForm::field(const QString &name) const
{
    const auto it = m_fields.constFind(name);
    if (it == m_fields.constEnd())
        return std::nullopt;
    return *it;
}

// Linear search; startPart rejects repeated names, so at most one file matches. The pointer stays
// valid only while the file list is unchanged.
const MultipartForm::File *MultipartForm::file(const QString &name) const
{
    for (const File &file : m_files)
        if (file.fieldName == name)
            return &file;
    return nullptr;
}

// ---- header parsing ----

namespace {

bool isBoundaryChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           QByteArrayView("'()+_,-./:=? ").contains(c);
}

/// `value; name=token; name="quoted \" string"` → the first item and the parameters, names in
/// lower case. Nothing when the text is not of that shape.
struct HeaderValue
{
    QByteArray value;
    QHash<QByteArray, QByteArray> params;
};

// Example: `form-data; name="a"; filename="x\"y"` gives the value "form-data" and the parameters
// name → a and filename → x"y. The whole text is rejected for a parameter without '=', an empty
// unquoted value, an unclosed quote, text between a closing quote and the next ';', or a repeated
// parameter name.
std::optional<HeaderValue> parseHeaderValue(QByteArrayView text)
{
    HeaderValue out;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto skipSpace = [&] {
        while (i < n && (text[i] == ' ' || text[i] == '\t'))
            ++i;
    };
    skipSpace();
    const qsizetype start = i;
    while (i < n && text[i] != ';')
        ++i;
    // Only the leading value and the parameter names are lowered; parameter values keep their
    // case.
    out.value = text.sliced(start, i - start).trimmed().toByteArray().toLower();
    while (i < n) {
        ++i; // ';'
        skipSpace();
        if (i >= n)
            break; // a trailing ';'
        const qsizetype nameStart = i;
        while (i < n && text[i] != '=' && text[i] != ';')
            ++i;
        const QByteArray name =
            text.sliced(nameStart, i - nameStart).trimmed().toByteArray().toLower();
        if (name.isEmpty() || i >= n || text[i] != '=')
            return std::nullopt;
        ++i; // '='
        skipSpace();
        QByteArray value;
        if (i < n && text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                const char c = text[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && i < n)
                    value.append(text[i++]);
                else
                    value.append(c);
            }
            if (!closed)
                return std::nullopt;
            skipSpace();
            // For example `name="a"b` is rejected rather than read as "a".
            if (i < n && text[i] != ';')
                return std::nullopt;
        } else {
            const qsizetype valueStart = i;
            while (i < n && text[i] != ';')
                ++i;
            value = text.sliced(valueStart, i - valueStart).trimmed().toByteArray();
            if (value.isEmpty())
                return std::nullopt;
        }
        // A repeated parameter, such as two names, rejects the header instead of silently picking
        // one.
        if (out.params.contains(name))
            return std::nullopt;
        out.params.insert(name, value);
    }
    return out;
}

// Size of each read from the device in parse.
constexpr qint64 kReadPiece = 64 * 1024;
// Spaces and tabs allowed after a delimiter before its line ends.
constexpr qsizetype kMaxPadding = 256;

} // namespace

// An empty result means the body cannot be parsed: not multipart/form-data, no boundary, a
// boundary longer than 70 bytes or ending in a space, or one with a character outside
// isBoundaryChar. Quoted boundaries are accepted after unquoting.
QByteArray MultipartParser::boundaryOf(const QByteArray &contentType)
{
    const auto parsed = parseHeaderValue(contentType);
    if (!parsed || parsed->value != "multipart/form-data")
        return {};
    const QByteArray boundary = parsed->params.value("boundary");
    if (boundary.isEmpty() || boundary.size() > 70 || boundary.endsWith(' '))
        return {};
    for (const char c : boundary)
        if (!isBoundaryChar(c))
            return {};
    return boundary;
}

// ---- MultipartParser ----

MultipartParser::MultipartParser(const QByteArray &boundary, const QString &fileDirectory,
                                 Limits limits)
    : m_delimiter("\r\n--" + boundary), m_matcher(m_delimiter), m_directory(fileDirectory),
      m_limits(limits)
{
    // The first delimiter may open the body without a line break before it.
    m_buffer = "\r\n";
    // With no boundary the parser is failed from the start, so every feed returns false.
    if (boundary.isEmpty())
        fail(Error::Malformed, QStringLiteral("Missing multipart boundary"));
}

// Removes a file whose part was still being written; completed file parts were already closed and
// handed to the form.
MultipartParser::~MultipartParser()
{
    if (m_file) {
        m_file->close();
        m_file->remove();
    }
}

// Only the first error and its text are kept. Returning false lets callers write `return
// fail(...)` both from step, where it means no progress, and from feed, parse and finish.
bool MultipartParser::fail(Error error, const QString &text)
{
    if (m_error == Error::None) {
        m_error = error;
        m_errorText = text;
    }
    if (m_file) {
        m_file->close();
        m_file->remove();
        m_file.reset();
    }
    m_buffer.clear();
    return false;
}

// Once done, later bytes are accepted and dropped.
bool MultipartParser::feed(QByteArrayView data)
{
    if (m_error != Error::None)
        return false;
    if (m_state == State::Done)
        return true; // the epilogue is ignored
    m_buffer.append(data);
    while (m_error == Error::None && step()) {
    }
    return m_error == Error::None;
}

// Consumes what it can from the buffer; true when another step may make progress.
bool MultipartParser::step()
{
    switch (m_state) {
    case State::Preamble: {
        // The delimiter is "\r\n--" plus the boundary; the "\r\n" seeded by the constructor lets a
        // body that opens directly with "--boundary" match here.
        const qsizetype at = m_matcher.indexIn(m_buffer);
        if (at < 0) {
            // Keep only what could be the start of a delimiter.
            const qsizetype keep = m_delimiter.size() - 1;
            if (m_buffer.size() > keep)
                m_buffer.remove(0, m_buffer.size() - keep);
            return false;
        }
        m_buffer.remove(0, at + m_delimiter.size());
        m_state = State::AfterDelimiter;
        return true;
    }
    case State::AfterDelimiter: {
        // Two bytes are needed to tell the closing "--" from the start of a line ending.
        if (m_buffer.size() < 2)
            return false;
        // "--" straight after a delimiter closes the body; whatever follows is the epilogue, which
        // feed then ignores.
        if (m_buffer.startsWith("--")) {
            m_state = State::Done;
            m_buffer.clear();
            return false;
        }
        const qsizetype lineEnd = m_buffer.indexOf("\r\n");
        if (lineEnd < 0) {
            // Only spaces and tabs may follow a delimiter before its CRLF. '\r' is tolerated while
            // waiting, as it may begin that CRLF, and the kMaxPadding cap keeps endless padding
            // from growing the buffer.
            if (m_buffer.size() > kMaxPadding)
                return fail(Error::Malformed, QStringLiteral("Malformed multipart delimiter"));
            for (const char c : std::as_const(m_buffer))
                if (c != ' ' && c != '\t' && c != '\r')
                    return fail(Error::Malformed, QStringLiteral("Malformed multipart delimiter"));
            return false;
        }
        for (qsizetype i = 0; i < lineEnd; ++i)
            if (m_buffer[i] != ' ' && m_buffer[i] != '\t')
                return fail(Error::Malformed, QStringLiteral("Malformed multipart delimiter"));
        m_buffer.remove(0, lineEnd + 2);
        m_state = State::Headers;
        return true;
    }
    case State::Headers: {
        qsizetype end = -1;
        qsizetype skip = 0;
        // A CRLF at once means an empty header block; otherwise the block ends at the first blank
        // line.
        if (m_buffer.startsWith("\r\n")) {
            end = 0; // a part without headers
            skip = 2;
        } else {
            end = m_buffer.indexOf("\r\n\r\n");
            skip = 4;
        }
        if (end < 0) {
            // The header limit is checked while waiting too, so the buffer cannot grow past it
            // before the blank line arrives.
            if (m_buffer.size() > m_limits.maxHeaderBytes)
                return fail(Error::Malformed,
                            QStringLiteral("Multipart part headers are too long"));
            return false;
        }
        if (end > m_limits.maxHeaderBytes)
            return fail(Error::Malformed, QStringLiteral("Multipart part headers are too long"));
        const QByteArray headers = m_buffer.left(end);
        m_buffer.remove(0, end + skip);
        if (!startPart(headers))
            return false;
        m_state = State::Body;
        return true;
    }
    case State::Body: {
        // Bytes that cannot start a delimiter go to the current part as they arrive, keeping the
        // same tail as in the preamble, so a large part never sits whole in the buffer.
        const qsizetype at = m_matcher.indexIn(m_buffer);
        if (at < 0) {
            const qsizetype keep = m_delimiter.size() - 1;
            const qsizetype ready = m_buffer.size() - keep;
            if (ready > 0) {
                if (!emitData(m_buffer.constData(), ready))
                    return false;
                m_buffer.remove(0, ready);
            }
            return false;
        }
        // The CRLF before the boundary belongs to the delimiter, so it is not part of the part's
        // data.
        if (!emitData(m_buffer.constData(), at) || !endPart())
            return false;
        m_buffer.remove(0, at + m_delimiter.size());
        m_state = State::AfterDelimiter;
        return true;
    }
    case State::Done:
        return false;
    }
    return false;
}

bool MultipartParser::startPart(const QByteArray &headerBlock)
{
    // Parts are counted before their headers are checked, so malformed parts count towards the
    // limit too.
    if (++m_parts > m_limits.maxParts)
        return fail(Error::TooManyParts, QStringLiteral("Too many parts in the form"));
    std::optional<HeaderValue> disposition;
    QByteArray contentType;
    if (!headerBlock.isEmpty()) {
        qsizetype from = 0;
        // Using `<=` processes the last line, which has no CRLF after it because the block was cut
        // before the blank line. Headers other than Content-Disposition and Content-Type are
        // ignored, and a repeated Content-Type keeps the last.
        while (from <= headerBlock.size()) {
            qsizetype to = headerBlock.indexOf("\r\n", from);
            if (to < 0)
                to = headerBlock.size();
            const QByteArray text = headerBlock.mid(from, to - from);
            from = to + 2;
            if (text.contains('\r') || text.contains('\n'))
                return fail(Error::Malformed, QStringLiteral("Malformed multipart part header"));
            const qsizetype colon = text.indexOf(':');
            if (colon <= 0)
                return fail(Error::Malformed, QStringLiteral("Malformed multipart part header"));
            const QByteArray name = text.left(colon).trimmed().toLower();
            const QByteArray value = text.mid(colon + 1).trimmed();
            if (name == "content-disposition") {
                if (disposition)
                    return fail(Error::Malformed,
                                QStringLiteral("A form part has two Content-Disposition headers"));
                disposition = parseHeaderValue(value);
                if (!disposition)
                    return fail(Error::Malformed,
                                QStringLiteral("Malformed Content-Disposition in the form"));
            } else if (name == "content-type") {
                contentType = value;
            }
        }
    }
    // A part becomes a file part when it has a filename parameter at all, even an empty one.
    if (!disposition || disposition->value != "form-data" || !disposition->params.contains("name"))
        return fail(Error::Malformed,
                    QStringLiteral("Every form part needs a Content-Disposition with a name"));
    m_partName = QString::fromUtf8(disposition->params.value("name"));
    // A name may appear only once across fields and files, so field and file lookups are never
    // ambiguous.
    if (m_form.m_fields.contains(m_partName) || m_form.file(m_partName))
        return fail(Error::Malformed, QStringLiteral("The form holds '%1' twice").arg(m_partName));
    m_partIsFile = disposition->params.contains("filename");
    m_fieldValue.clear();
    m_fileSize = 0;
    if (!m_partIsFile)
        return true;

    // A random name in the configured directory; NewOnly refuses to reuse an existing path, and
    // the file is readable and writable by its owner only.
    const QString path =
        QDir(m_directory)
            .filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".part"));
    m_file = std::make_unique<QFile>(path);
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::NewOnly,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        m_file.reset();
        return fail(Error::Storage, QStringLiteral("Cannot store the uploaded file"));
    }
    // The file is listed at once with size 0; endPart sets its size when the part ends.
    m_form.m_files.append(
        MultipartForm::File{m_partName, QString::fromUtf8(disposition->params.value("filename")),
                            contentType, path, 0});
    return true;
}

bool MultipartParser::emitData(const char *data, qint64 size)
{
    // Checks run before appending, so a field of exactly maxFieldBytes passes and one byte more
    // fails.
    if (size <= 0)
        return true;
    if (!m_partIsFile) {
        if (m_fieldValue.size() + size > m_limits.maxFieldBytes)
            return fail(Error::FieldTooLarge,
                        QStringLiteral("The form field '%1' is too long").arg(m_partName));
        m_fieldValue.append(data, size);
        return true;
    }
    if (m_fileSize + size > m_limits.maxFileBytes)
        return fail(Error::FileTooLarge, QStringLiteral("The uploaded file is too large"));
    if (m_file->write(data, size) != size)
        return fail(Error::Storage, QStringLiteral("Cannot store the uploaded file"));
    m_fileSize += size;
    return true;
}

bool MultipartParser::endPart()
{
    if (!m_partIsFile) {
        m_form.m_fields.insert(m_partName, QString::fromUtf8(m_fieldValue));
        m_fieldValue.clear();
        return true;
    }
    // Flushing before closing reports a write error that buffering would otherwise hide.
    const bool flushed = m_file->flush();
    m_file->close();
    m_file.reset();
    if (!flushed)
        return fail(Error::Storage, QStringLiteral("Cannot store the uploaded file"));
    // last() is this part's entry, since startPart appended it and no other part can start before
    // this one ends.
    m_form.m_files.last().size = m_fileSize;
    return true;
}

bool MultipartParser::finish()
{
    if (m_error != Error::None)
        return false;
    // A body that stops before the closing delimiter, even in the middle of a part, fails here.
    if (m_state != State::Done)
        return fail(Error::Malformed, QStringLiteral("The form data ended early"));
    return true;
}

bool MultipartParser::parse(QIODevice &device)
{
    QByteArray piece(kReadPiece, Qt::Uninitialized);
    for (;;) {
        // Reads until the device returns 0; a negative count is a read error.
        const qint64 got = device.read(piece.data(), piece.size());
        if (got < 0)
            return fail(Error::Storage, QStringLiteral("Cannot read the request body"));
        if (got == 0)
            break;
        if (!feed(QByteArrayView(piece.constData(), got)))
            return false;
    }
    return finish();
}

MultipartForm MultipartParser::takeForm()
{
    // Moves the form out, with ownership of its files; the caller's form now deletes them when it
    // goes.
    return std::move(m_form);
}

} // namespace tolvan::server
