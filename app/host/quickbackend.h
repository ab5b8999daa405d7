// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace tolvan::host {

/// The Qt Quick backend to use for an OpenGL renderer (the GL_RENDERER string): "software" for
/// Mesa's software rasterisers (llvmpipe, softpipe, swrast) and other CPU renderers, and when no
/// OpenGL context could be made at all (empty string); empty, Qt's own choice, for a real GPU.
/// Drawing the scene on the CPU through OpenGL costs far more time and memory than Qt Quick's
/// own software renderer.
QString quickBackendForRenderer(const QString &glRenderer);

/// Whether `devRoot` holds a graphics device node: a DRM device (dri/card*, dri/renderD*) or
/// NVIDIA's (nvidia*). Without one, whatever OpenGL there is runs on the CPU, so there is nothing
/// to probe.
bool hasGraphicsDevice(const QString &devRoot = QStringLiteral("/dev"));

/// Before the application object: on a machine without a graphics device, where Qt Quick draws in
/// software (chooseQuickBackend), the X11 platform is told not to load its OpenGL support
/// (QT_XCB_GL_INTEGRATION=none), which nothing would use. A choice in the environment stands.
void skipOpenGlWithoutGraphicsDevice();

/// The renderer string of an OpenGL context on the default screen; empty when none can be made.
/// Needs the application object.
QString probeOpenGlRenderer();

/// Chooses the Qt Quick backend before the first window opens. An explicit choice in the
/// environment (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is left alone, as are platforms whose Qt
/// Quick does not draw through OpenGL by default. A machine without a graphics device gets the
/// software backend without an OpenGL context being made (making one loads the rasteriser,
/// tens of megabytes that would stay in the process). Answers the backend chosen ("software"), or
/// empty when Qt's default stays.
QString chooseQuickBackend();

} // namespace tolvan::host
