#pragma once
// Models that announce each change as a change object to every attached view; a view
// dispatches it by the change's class name to the handler it registered for that kind.
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace DesignPatterns {
namespace MVC {

class CViewBase;

// Base of change objects. GetName returns the change class's own name, the key views use.
class CChange {
public:
    virtual ~CChange() = default;
    virtual const char* GetName() const = 0;
};

class CModel : public std::enable_shared_from_this<CModel> {
public:
    CModel() = default;
    virtual ~CModel() = default;
    CModel(const CModel&) = delete;
    CModel& operator=(const CModel&) = delete;

    // Synchronous, on the calling thread, in attaching order. Several threads may notify
    // at once. A handler must not attach or detach views of this model.
    void NotifyViews(const CChange* change);
    // Takes every entry of the view off the list; waits for running deliveries.
    void RemoveView(const CViewBase* view);
    void RemoveView(const std::shared_ptr<CViewBase>& view) { RemoveView(view.get()); }

private:
    friend class CViewBase;

    void p_AddView(std::shared_ptr<CViewBase> view);

    // Strong: an attached view lives at least as long as it stays attached.
    std::list<std::shared_ptr<CViewBase>> m_views;
    std::shared_mutex m_viewsLock;
};

// Unqualified name of a change class as its GetName spells it.
std::string ChangeClassName(const std::type_info& type);

class CViewBase : public std::enable_shared_from_this<CViewBase> {
public:
    using ChangeHandler = std::function<void(const CChange*)>;

    CViewBase() = default;
    virtual ~CViewBase() = default;
    CViewBase(const CViewBase&) = delete;
    CViewBase& operator=(const CViewBase&) = delete;

    // Called for changes that have no handler.
    virtual void OnChange(const CChange* change) {}
    // For subclasses; never called by the model.
    virtual void OnNotification() {}

    // The view must be owned by a std::shared_ptr (else std::bad_weak_ptr). An empty
    // model detaches. A view must be detached before its owner lets it go.
    void SetModel(std::shared_ptr<CModel> model);
    void DetachModel();

    void ReceiveChange(const CChange* change);

    // Registers a member function as the handler of the change class TChange, under
    // that class's name; replaces an earlier handler of that name.
    template <class TView, class TChange>
    void SetChangeHandler(void (TView::*handler)(const TChange*)) {
        static_assert(std::is_base_of_v<CViewBase, TView>, "handler must belong to a view");
        static_assert(std::is_base_of_v<CChange, TChange>, "handler must take a change");
        TView* view = static_cast<TView*>(this);
        m_changeHandlers[ChangeClassName(typeid(TChange))] = [view, handler](const CChange* change) {
            (view->*handler)(static_cast<const TChange*>(change));
        };
    }

    // Changes of these names are dropped unseen.
    void IgnoreChange(const std::string& name) { m_ignoredChanges.insert(name); }

    const std::shared_ptr<CModel>& GetModel() const { return m_model; }

private:
    std::shared_ptr<CModel> m_model;
    std::map<std::string, ChangeHandler> m_changeHandlers;
    std::set<std::string> m_ignoredChanges;
};

// A view that reaches its model with the model's own type.
template <class TModel>
class CView : public CViewBase {
public:
    std::shared_ptr<TModel> GetModel() const { return std::static_pointer_cast<TModel>(CViewBase::GetModel()); }
};

class CControllerBase {
public:
    virtual ~CControllerBase() = default;
};

// A controller holds its model; writers call the model's operations through it.
template <class TModel>
class CController : public CControllerBase {
public:
    CController() = default;
    explicit CController(std::shared_ptr<TModel> model) : m_model(std::move(model)) {}

    void SetModel(std::shared_ptr<TModel> model) { m_model = std::move(model); }
    const std::shared_ptr<TModel>& GetModel() const { return m_model; }

protected:
    std::shared_ptr<TModel> m_model;
};

}  // namespace MVC
}  // namespace DesignPatterns
