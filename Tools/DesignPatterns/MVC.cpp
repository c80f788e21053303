#include "Tools/DesignPatterns/MVC.h"

#include <cxxabi.h>

#include <cstdlib>
#include <mutex>

namespace DesignPatterns {
namespace MVC {

std::string ChangeClassName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                    std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    // Drop namespace qualifiers outside template arguments: GetName returns the bare name.
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '<') ++depth;
        else if (name[i] == '>') --depth;
        else if (depth == 0 && name[i] == ':' && i + 1 < name.size() && name[i + 1] == ':') start = i + 2;
    }
    return name.substr(start);
}

void CModel::NotifyViews(const CChange* change) {
    std::shared_lock<std::shared_mutex> guard(m_viewsLock);
    for (const std::shared_ptr<CViewBase>& view : m_views) view->ReceiveChange(change);
}

void CModel::RemoveView(const CViewBase* view) {
    std::list<std::shared_ptr<CViewBase>> removed;
    {
        std::unique_lock<std::shared_mutex> guard(m_viewsLock);
        for (auto it = m_views.begin(); it != m_views.end();) {
            auto next = std::next(it);
            if (it->get() == view) removed.splice(removed.end(), m_views, it);
            it = next;
        }
    }
    // The last reference may go here; the view's destructor must not run under our lock.
}

void CModel::p_AddView(std::shared_ptr<CViewBase> view) {
    std::unique_lock<std::shared_mutex> guard(m_viewsLock);
    m_views.push_back(std::move(view));
}

void CViewBase::SetModel(std::shared_ptr<CModel> model) {
    std::shared_ptr<CViewBase> self = shared_from_this();
    if (model == m_model) return;
    if (m_model) m_model->RemoveView(this);
    m_model = model;
    if (model) model->p_AddView(std::move(self));
}

void CViewBase::DetachModel() {
    if (!m_model) return;
    // Removal may drop the last other reference to this view.
    std::shared_ptr<CViewBase> self = weak_from_this().lock();
    // Cleared only after removal: until then deliveries of the model may still read it.
    m_model->RemoveView(this);
    m_model.reset();
}

void CViewBase::ReceiveChange(const CChange* change) {
    if (!m_model || !change) return;
    const std::string name = change->GetName();
    if (m_ignoredChanges.count(name)) return;
    auto handler = m_changeHandlers.find(name);
    if (handler != m_changeHandlers.end()) {
        handler->second(change);
    } else {
        OnChange(change);
    }
}

}  // namespace MVC
}  // namespace DesignPatterns
