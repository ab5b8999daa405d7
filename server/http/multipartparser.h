#pragma once

#include <memory>
#include <optional>
#include <QByteArray>
#include <QByteArrayMatcher>
#include <QFile>
#include <QHash>
#include <QList>
#include <QString>

class QIODevice;

namespace tolvan::server {

/// What one multipart/form-data body held: its plain fields (in memory) and its files (on disk,
/// under names the parser chose). Files that are still where the parser wrote them when the form
/// is destroyed are removed; a handler keeps one by renaming it away first.
class MultipartForm
{
public:
    struct File
    {
        QString fieldName;
        QString fileName; ///< as the sender gave it: a label, never a path to use
        QByteArray contentType;
        QString path; ///< where the parser stored the bytes
        qint64 size = 0;
    };

    MultipartForm() = default;
    ~MultipartForm();
    MultipartForm(MultipartForm &&other) noexcept;
    MultipartForm &operator=(MultipartForm &&other) noexcept;
    MultipartForm(const MultipartForm &) = delete;
    MultipartForm &operator=(const MultipartForm &) = delete;

    std::optional<QString> field(const QString &name) const;
    const File *file(const QString &name) const;
    const QHash<QString, QString> &fields() const { return m_fields; }
    const QList<File> &files() const { return m_files; }

private:
    friend class MultipartParser;
    void removeFiles();
    QHash<QString, QString> m_fields;
    QList<File> m_files;
};

/// An incremental multipart/form-data reader: the body arrives in pieces of any size, file parts
/// are written straight to disk (mode 0600) and plain fields are kept in memory up to a small
/// cap, so memory stays bounded whatever the body's size.
class MultipartParser
{
public:
    struct Limits
    {
        qint64 maxFieldBytes = 8 * 1024;         ///< value of one plain field
        qint64 maxFileBytes = 100 * 1024 * 1024; ///< one file part
        int maxParts = 16;
        int maxHeaderBytes = 8 * 1024; ///< the header block of one part
    };

    enum class Error
    {
        None,
        Malformed,
        FieldTooLarge,
        FileTooLarge,
        TooManyParts,
        Storage,
    };

    /// The boundary of a `multipart/form-data` Content-Type value, or an empty array when the
    /// value is another type or carries no valid boundary.
    static QByteArray boundaryOf(const QByteArray &contentType);

    /// Files are written into `fileDirectory`, which must exist.
    MultipartParser(const QByteArray &boundary, const QString &fileDirectory, Limits limits);
    MultipartParser(const QByteArray &boundary, const QString &fileDirectory)
        : MultipartParser(boundary, fileDirectory, Limits{})
    {
    }
    ~MultipartParser();

    /// Takes the next piece of the body. Returns false once the body has turned out bad (see
    /// error()); later pieces are then ignored.
    bool feed(QByteArrayView data);
    /// The body has ended: true when it was a complete form.
    bool finish();
    /// Reads `device` to its end in pieces and finishes.
    bool parse(QIODevice &device);

    Error error() const { return m_error; }
    /// A sentence for the client saying what was wrong.
    QString errorText() const { return m_errorText; }

    /// The parsed form (call after finish() returned true).
    MultipartForm takeForm();

private:
    enum class State
    {
        Preamble,
        AfterDelimiter,
        Headers,
        Body,
        Done,
    };

    bool fail(Error error, const QString &text);
    bool step();
    bool startPart(const QByteArray &headerBlock);
    bool emitData(const char *data, qint64 size);
    bool endPart();

    QByteArray m_delimiter; // CRLF "--" boundary
    QByteArrayMatcher m_matcher;
    QString m_directory;
    Limits m_limits;
    State m_state = State::Preamble;
    Error m_error = Error::None;
    QString m_errorText;
    QByteArray m_buffer;
    int m_parts = 0;

    // The part being read.
    QString m_partName;
    bool m_partIsFile = false;
    QByteArray m_fieldValue;
    std::unique_ptr<QFile> m_file;
    qint64 m_fileSize = 0;

    MultipartForm m_form;
};

} // namespace tolvan::server
