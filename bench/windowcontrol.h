#pragma once

#include <QWidget>

// A control of the window, found by the name its layout gives it.
template<class T>
T *control(QWidget &form, const char *name)
{
    T *widget = form.findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("control %s missing", name);
    return widget;
}
