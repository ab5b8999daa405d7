// SPDX-License-Identifier: GPL-3.0-or-later
#include "quickbackend.h"

#include <QDir>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>

// Messages in this category report which Qt Quick backend chooseQuickBackend settled on and why,
// so a slow start on a machine without a GPU can be explained from the log.
Q_LOGGING_CATEGORY(lcRenderer, "tolvan.host.renderer")

namespace tolvan::host {

QString quickBackendForRenderer(const QString &glRenderer)
{
    // Trimmed and lower-cased so the substring checks below ignore case and padding: " LLVMpipe
    // (…) " becomes "llvmpipe (…)" and matches.
    const QString renderer = glRenderer.trimmed().toLower();
    // An empty string means no OpenGL context could be made at all (probeOpenGlRenderer's answer),
    // and Qt Quick's software renderer is then the only choice.
    if (renderer.isEmpty())
        return QStringLiteral("software");
    // Matched as substrings, so version or driver details after the name still count.
    static const char *const cpuRenderers[] = {"llvmpipe", "softpipe", "swrast",
                                               "software rasterizer", "gdi generic"};
    for (const char *cpu : cpuRenderers)
        if (renderer.contains(QLatin1String(cpu)))
            return QStringLiteral("software");
    // Empty leaves Qt's own backend choice in place.
    return {};
}

bool hasGraphicsDevice(const QString &devRoot)
{
    const QDir dri(devRoot + QStringLiteral("/dri"));
    // QDir::System is needed because device nodes are special files, which QDir::Files alone does
    // not list.
    if (!dri.entryList({QStringLiteral("card*"), QStringLiteral("renderD*")},
                       QDir::System | QDir::Files)
             .isEmpty())
        return true;
    // NVIDIA's proprietary driver exposes its nodes at the top of devRoot (nvidia0, nvidiactl)
    // rather than under dri.
    return !QDir(devRoot)
                .entryList({QStringLiteral("nvidia*")}, QDir::System | QDir::Files)
                .isEmpty();
}

void skipOpenGlWithoutGraphicsDevice()
{
#if !defined(Q_OS_MACOS) && !defined(Q_OS_WIN)
    // A GL integration or RHI backend already chosen in the environment stands.
    if (qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION") ||
        qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
        return;
    // Any Quick backend other than "software" may need OpenGL, so X11's GL support is kept;
    // "software" needs none and falls through.
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") &&
        qgetenv("QT_QUICK_BACKEND") != QByteArrayLiteral("software"))
        return;
    // Must be set before the application object exists, because the X11 platform reads it while
    // starting.
    if (!hasGraphicsDevice())
        qputenv("QT_XCB_GL_INTEGRATION", "none");
#endif
}

QString probeOpenGlRenderer()
{
    QOpenGLContext context;
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    // glGetString needs a current context, and making one current needs a valid surface.
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return {};
    const auto *text =
        reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    const QString renderer = text ? QString::fromLatin1(text) : QString();
    context.doneCurrent();
    return renderer;
}

QString chooseQuickBackend()
{
    // Either variable counts as an explicit choice; the empty answer means nothing was changed.
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") ||
        qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
        return {};
#if defined(Q_OS_MACOS) || defined(Q_OS_WIN)
    // Metal and Direct3D: nothing runs through a software OpenGL there by default.
    return {};
#else
    // Without a device node the probe is skipped, so no rasteriser gets loaded.
    if (!hasGraphicsDevice()) {
        qCInfo(lcRenderer) << "No graphics device - Qt Quick backend: software";
        QQuickWindow::setSceneGraphBackend(QStringLiteral("software"));
        return QStringLiteral("software");
    }
    const QString renderer = probeOpenGlRenderer();
    const QString backend = quickBackendForRenderer(renderer);
    qCInfo(lcRenderer).noquote() << "OpenGL renderer:"
                                 << (renderer.isEmpty() ? QStringLiteral("none") : renderer)
                                 << "- Qt Quick backend:"
                                 << (backend.isEmpty() ? QStringLiteral("default") : backend);
    // Only the software answer changes anything; an empty answer keeps Qt's default.
    if (backend == QLatin1String("software"))
        QQuickWindow::setSceneGraphBackend(QStringLiteral("software"));
    return backend;
#endif
}

} // namespace tolvan::host
