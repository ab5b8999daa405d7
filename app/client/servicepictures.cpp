// SPDX-License-Identifier: GPL-3.0-or-later
#include "servicepictures.h"

#include "apiclient.h"
#include "clientcore.h"
#include "netlog.h"

#include <memory>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QMutex>
#include <QNetworkReply>
#include <QQmlEngine>
#include <QQuickImageProvider>

namespace tolvan::client::servicepictures {

namespace {

/// One picture on its way: fetched on the core's thread, handed to the view from there. The view
/// may drop the response at any time; the fetch then finds the slot empty.
class PictureResponse;
// Shared by the response and every step of its fetch. The steps hold only this shared pointer,
// never the response itself, so the mutex outlives a response the view has already deleted, and
// `response` is null from then on.
struct ResponseSlot
{
    QMutex mutex;
    PictureResponse *response = nullptr;
};

class PictureResponse : public QQuickImageResponse
{
public:
    // The slot points back at this response from the start. A delivery that comes at any later
    // time reaches it only through the slot.
    PictureResponse() : m_slot(std::make_shared<ResponseSlot>()) { m_slot->response = this; }
    ~PictureResponse() override
    {
        // Clearing under the lock means a `deliver` on the core's thread either finishes before
        // destruction goes on or finds null and does nothing.
        QMutexLocker lock(&m_slot->mutex);
        m_slot->response = nullptr;
    }
    std::shared_ptr<ResponseSlot> slot() const { return m_slot; }

    // Built from the image `finish` stored; this is a null image when the fetch failed.
    QQuickTextureFactory *textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    QString errorString() const override { return m_error; }

    /// Called with the slot locked, or before the response was handed out.
    void finish(const QImage &image, const QString &error)
    {
        m_image = image;
        m_error = error;
        emit finished();
    }

private:
    std::shared_ptr<ResponseSlot> m_slot;
    QImage m_image;
    QString m_error;
};

void deliver(const std::shared_ptr<ResponseSlot> &slot, const QImage &image, const QString &error)
{
    // The lock is held across `finish`, so the response cannot be destroyed halfway through the
    // call. A dropped response turns the delivery into a no-op.
    QMutexLocker lock(&slot->mutex);
    if (slot->response)
        slot->response->finish(image, error);
}

class ServiceImageProvider : public QQuickAsyncImageProvider
{
public:
    void setCore(ClientCore *core)
    {
        // Only the first core is kept. Later calls, even with another core, leave the provider
        // fetching through the first one while it lives.
        QMutexLocker lock(&m_mutex);
        if (!m_core)
            m_core = core;
    }

    QQuickImageResponse *requestImageResponse(const QString &id,
                                              const QSize &requestedSize) override
    {
        // Handed back at once; its result arrives later through `deliver`, from a queued call or
        // from the core's thread.
        auto *response = new PictureResponse;
        QPointer<ClientCore> core;
        {
            QMutexLocker lock(&m_mutex);
            core = m_core;
        }
        // Only paths on the service itself: the token never leaves for another address.
        if (!core || id.startsWith(u'/') || id.contains(QLatin1String(".."))) {
            // Told once the loader listens, never from inside this call.
            QMetaObject::invokeMethod(
                response,
                [slot = response->slot(), id] {
                    deliver(slot, {}, QStringLiteral("Not a picture of the service: ") + id);
                },
                Qt::QueuedConnection);
            return response;
        }
        const QString path = u'/' + id;
        const std::shared_ptr<ResponseSlot> slot = response->slot();
        // Every step of the fetch runs on the core's thread with `core` as context. The copied
        // QPointer lets each step notice that the core was deleted and report an error instead.
        QMetaObject::invokeMethod(core, [core, path, requestedSize, slot] {
            if (!core)
                return deliver(slot, {}, QStringLiteral("The client has gone"));
            core->api()->authHeaders().then(
                core, [core, path, requestedSize, slot](const HttpHeaders &headers) {
                    if (!core)
                        return deliver(slot, {}, QStringLiteral("The client has gone"));
                    QNetworkRequest request(QUrl(core->api()->baseUrl() + path));
                    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
                        request.setRawHeader(it.key(), it.value());
                    QNetworkReply *reply = core->network()->get(request);
                    QObject::connect(
                        reply, &QNetworkReply::finished, core, [reply, requestedSize, slot] {
                            // Deleted later rather than now because this runs inside the reply's
                            // own `finished` signal.
                            reply->deleteLater();
                            if (reply->error() != QNetworkReply::NoError) {
                                qCWarning(lcNet).noquote()
                                    << "Failed to load picture:" << reply->errorString();
                                return deliver(slot, {}, reply->errorString());
                            }
                            QByteArray bytes = reply->readAll();
                            QBuffer buffer(&bytes);
                            QImageReader reader(&buffer);
                            // The picture is decoded at a size that covers the requested size. A
                            // 400×200 picture asked for at 100×100 scales by max(0.25, 0.5) to
                            // 200×100. When the full size cannot be read from the header, it is
                            // decoded at full size.
                            if (requestedSize.isValid()) {
                                const QSize full = reader.size();
                                if (full.isValid())
                                    reader.setScaledSize(
                                        full.scaled(requestedSize, Qt::KeepAspectRatioByExpanding));
                            }
                            const QImage image = reader.read();
                            // An empty error marks success; a null image carries the reader's
                            // reason instead.
                            deliver(slot, image, image.isNull() ? reader.errorString() : QString());
                        });
                });
        });
        return response;
    }

private:
    QMutex m_mutex;
    QPointer<ClientCore> m_core;
};

} // namespace

QString viewAddress(const QString &path)
{
    QString rest = path;
    while (rest.startsWith(u'/'))
        rest.remove(0, 1);
    return QStringLiteral("image://%1/%2").arg(QLatin1String(kProviderId), rest);
}

void install(QObject *qmlObject, ClientCore *core)
{
    QQmlEngine *engine = qmlObject ? qmlEngine(qmlObject) : nullptr;
    if (!engine || !core)
        return;
    // The cast tells this provider apart from another provider installed under the same name. Such
    // a provider is left in place and nothing is installed.
    auto *provider = dynamic_cast<ServiceImageProvider *>(
        engine->imageProvider(QString::fromLatin1(kProviderId)));
    if (!provider) {
        if (engine->imageProvider(QString::fromLatin1(kProviderId)))
            return; // the name is taken by something else
        provider = new ServiceImageProvider;
        // The engine takes ownership of the provider, so it is never deleted here.
        engine->addImageProvider(QString::fromLatin1(kProviderId), provider);
    }
    provider->setCore(core);
}

} // namespace tolvan::client::servicepictures
