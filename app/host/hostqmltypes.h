// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The host's types as QML sees them (module Tolvan.Host), so that pages declare what they are
// given: `required property PageContext page`. None of them is made from QML.

#include "hostapp.h"
#include "pagecontext.h"
#include "pageservices.h"
#include "windowhandle.h"

#include <QObject>
#include <QtQml/qqml.h>

namespace tolvan::host {

struct PageContextForeign
{
    Q_GADGET
    QML_FOREIGN(tolvan::host::PageContext)
    QML_NAMED_ELEMENT(PageContext)
    QML_UNCREATABLE("Made by the host for each window")
};

struct WindowHandleForeign
{
    Q_GADGET
    QML_FOREIGN(tolvan::host::WindowHandle)
    QML_NAMED_ELEMENT(WindowHandle)
    QML_UNCREATABLE("Made by the host for each window")
};

struct PageServicesForeign
{
    Q_GADGET
    QML_FOREIGN(tolvan::host::PageServices)
    QML_NAMED_ELEMENT(PageServices)
    QML_UNCREATABLE("Made by the host for each page")
};

} // namespace tolvan::host
