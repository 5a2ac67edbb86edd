// The widgets under a root by object name, found in one walk: what QObject::findChild<QWidget*>
// would answer for each name (a direct child first, then each child's subtree in order), without
// walking the whole tree again for every name. A window of thousands of widgets binds hundreds of
// controls by name while it is built. Widgets made after the walk are added with Add; the index
// is meant for one building pass and is not kept.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QWidget>

class NamedWidgets {
public:
    explicit NamedWidgets(const QObject* root) { Walk(root); }

    QWidget* Find(const QString& name) const { return byName_.value(name, nullptr); }
    // A widget made after the walk; an earlier one of the same name keeps the name.
    void Add(QWidget* w) {
        const QString name = w->objectName();
        if (name.isEmpty()) return;
        QWidget*& slot = byName_[name];  // one lookup: a new name gets an empty slot
        if (!slot) slot = w;
    }

private:
    void Walk(const QObject* parent) {
        const QObjectList& children = parent->children();
        for (QObject* o : children)
            if (o->isWidgetType()) Add(static_cast<QWidget*>(o));
        for (QObject* o : children) Walk(o);
    }

    QHash<QString, QWidget*> byName_;
};
