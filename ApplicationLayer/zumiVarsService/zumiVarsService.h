#pragma once
// The variables window's service: components register live objects and variables inside
// them; the window lists the objects, and for the selected one its variables with their
// addresses and current values, redrawn on a timer. A variable marked writable can be set
// from the window. Without "-vars" or "-vars_dialog" the service stays disabled and
// registrations are ignored.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/lexical_cast.hpp>

class ZumiVarsService {
public:
    class Variable {
    public:
        virtual ~Variable() = default;
        // Throws boost::bad_lexical_cast for text that does not parse.
        virtual void SetFromText(void* address, const std::string& text) = 0;
        virtual std::string ToText(const void* address) const = 0;
        std::string name;
        const void* owner = nullptr;  // the registered object, or null for a global variable
        bool writable = false;
        int row = -1;
    };
    template <class T>
    class concreteVariable : public Variable {
    public:
        concreteVariable(std::string n, const void* o, bool w) {
            name = std::move(n);
            owner = o;
            writable = w;
        }
        void SetFromText(void* address, const std::string& text) override {
            // The cast would take "-1" for an unsigned variable as its largest value.
            if constexpr (std::is_unsigned_v<T>)
                if (text.find('-') != std::string::npos) throw boost::bad_lexical_cast();
            *static_cast<T*>(address) = boost::lexical_cast<T>(text);
        }
        std::string ToText(const void* address) const override {
            std::ostringstream s;
            s << +*static_cast<const T*>(address);
            return s.str();
        }
    };

    static std::shared_ptr<ZumiVarsService> Instance();

    bool Enabled() const;
    // Enables the service; the first call with an openWindow calls it (it shows the window).
    void Start(const std::function<void()>& openWindow);

    void RegisterObject(const void* object, const std::string& typeName, const std::string& name);
    void UnregisterObject(const void* object);
    // Takes ownership of variable, which describes the variable at address.
    void AddVariable(void* address, Variable* variable);

    // What the window shows; rows in list order.
    struct Row {
        std::vector<std::string> columns;
        bool selected = false;
    };
    struct Update {
        bool objectsRebuilt = false;
        std::vector<Row> objects;
        bool variablesRebuilt = false;
        std::vector<Row> variables;  // all rows when rebuilt, else only the values (column 2)
    };
    // One timer tick: the lists that changed are rebuilt, otherwise the values are read again.
    Update OnTimer();
    // A click on an object row. When it changes the selection, the variable rows of the new
    // selection come back at once (variablesRebuilt), so the window shows them without
    // waiting for a tick, which the "stop update" interval never brings.
    Update SelectObjectRow(int row);
    // -1: no variable is selected.
    void SelectVariableRow(int row);
    // Sets the selected variable from text when it is writable; false (nothing changed) when
    // none is selected, it is not writable or the text does not parse.
    bool SetSelected(const std::string& text);

    // Tests: a fresh disabled instance in place of the process's one.
    static void ResetForTesting();

private:
    struct Object {
        std::string name, className;
        int row = 0;
    };
    void RebuildVariables(Update& update);

    bool enabled_ = false;
    bool windowOpened_ = false;
    std::recursive_mutex threadLock_;
    std::map<const void*, Object> objects_;
    std::recursive_mutex objectsLock_;
    bool objectsDirty_ = true;
    std::map<void*, std::unique_ptr<Variable>> variables_;
    std::recursive_mutex variablesLock_;
    bool variablesDirty_ = true;
    bool globalSelected_ = false;
    bool unspecifiedSelected_ = false;
    const void* selectedObject_ = nullptr;
    void* selectedVariable_ = nullptr;
    int globalRow_ = -1;
    int unspecifiedRow_ = -1;
};
