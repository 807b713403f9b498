#include "foundation/ModuleStates.h"

#include <atomic>
#include <stdexcept>
#include <typeinfo>
#include <utility>
#include <vector>

namespace Tarvik::Hardware::Status {

namespace {

using Entry = ModuleStates::Entry;

Entry CloneEntry(Entry const& entry) {
    // Entries are never empty in a published set; an empty one stays empty
    // rather than crashing the copy.
    if (!entry) {
        return nullptr;
    }
    return Entry(entry->Clone());
}

void CloneList(std::vector<Entry> const& from, std::vector<Entry>& to) {
    to.clear();
    to.reserve(from.size());
    for (Entry const& entry : from) {
        to.push_back(CloneEntry(entry));
    }
}

std::size_t FlatSize(ModuleStates const& s) {
    return s.robotAxes.size() + s.externalAxes.size() + s.toolAxes.size() + s.platformAxes.size() + s.ioModules.size() +
           (s.baseModule ? 1u : 0u);
}

// Entry i of the flattened sequence; i must be below FlatSize.
Entry const& FlatAt(ModuleStates const& s, std::size_t i) {
    for (std::vector<Entry> const* list : {&s.robotAxes, &s.externalAxes, &s.toolAxes, &s.platformAxes, &s.ioModules}) {
        if (i < list->size()) {
            return (*list)[i];
        }
        i -= list->size();
    }
    return *s.baseModule;
}

// Constant-initialised, so a factory installed during static initialisation
// of another library is never overwritten.
std::atomic<ModuleStates::NeutralStateFactory> neutralStateFactory{nullptr};

bool SameClass(IHardwareState const& a, IHardwareState const& b) { return typeid(a) == typeid(b); }

// Whether `to` may take `from`'s content into its own object: it is the only
// owner, and both have the same class, one that takes states in place.
bool TakesInPlace(Entry const& to, IHardwareState const* from) {
    return to && from != nullptr && to.use_count() == 1 && SameClass(*to, *from) && to->AssignsInPlace();
}

// The entry's object for an in-place assignment; TakesInPlace held, so the
// object was created without const and no one else holds it.
IHardwareState& Writable(Entry const& entry) { return const_cast<IHardwareState&>(*entry); }

bool ListTakesInPlace(std::vector<Entry> const& from, std::vector<Entry> const& to) {
    if (from.size() != to.size()) {
        return false;
    }
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (!from[i] ? static_cast<bool>(to[i]) : !TakesInPlace(to[i], from[i].get())) {
            return false;
        }
    }
    return true;
}

void AssignListInPlace(std::vector<Entry> const& from, std::vector<Entry>& to) {
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (from[i]) {
            Writable(to[i]).AssignFrom(*from[i]);
        }
    }
}

bool EntriesEqual(Entry const& a, Entry const& b) {
    if (!a || !b) {
        return !a && !b;
    }
    return *a == *b;
}

} // namespace

ModuleStates::ModuleStates(ModuleStates const& other) {
    CloneList(other.robotAxes, robotAxes);
    CloneList(other.externalAxes, externalAxes);
    CloneList(other.toolAxes, toolAxes);
    CloneList(other.platformAxes, platformAxes);
    CloneList(other.ioModules, ioModules);
    if (other.baseModule) {
        baseModule = CloneEntry(*other.baseModule);
    }
}

ModuleStates& ModuleStates::operator=(ModuleStates const& other) {
    if (this == &other) {
        return *this;
    }
    // The same shape with objects that take the content in place: no entry
    // can fail, so the set is updated entry by entry without a new object.
    bool const baseTakes = other.baseModule.has_value() == baseModule.has_value() &&
                           (!other.baseModule || (!*other.baseModule ? !*baseModule
                                                                     : TakesInPlace(*baseModule, other.baseModule->get())));
    if (baseTakes && ListTakesInPlace(other.robotAxes, robotAxes) &&
        ListTakesInPlace(other.externalAxes, externalAxes) && ListTakesInPlace(other.toolAxes, toolAxes) &&
        ListTakesInPlace(other.platformAxes, platformAxes) && ListTakesInPlace(other.ioModules, ioModules)) {
        AssignListInPlace(other.robotAxes, robotAxes);
        AssignListInPlace(other.externalAxes, externalAxes);
        AssignListInPlace(other.toolAxes, toolAxes);
        AssignListInPlace(other.platformAxes, platformAxes);
        AssignListInPlace(other.ioModules, ioModules);
        if (other.baseModule && *other.baseModule) {
            Writable(*baseModule).AssignFrom(**other.baseModule);
        }
        return *this;
    }
    // Clone first, then take the clones over: assigning a set to itself keeps
    // it, and a failed clone leaves this set as it was.
    ModuleStates copy(other);
    *this = std::move(copy);
    return *this;
}

bool ModuleStates::operator==(ModuleStates const& other) const {
    std::size_t const size = FlatSize(*this);
    if (size != FlatSize(other)) {
        return false;
    }
    for (std::size_t i = 0; i < size; ++i) {
        if (!EntriesEqual(FlatAt(*this, i), FlatAt(other, i))) {
            return false;
        }
    }
    return true;
}

ModuleStates::Entry ModuleStates::Merge() const {
    std::unique_ptr<IHardwareState> result;
    std::size_t const size = FlatSize(*this);
    for (std::size_t i = 0; i < size; ++i) {
        Entry const& entry = FlatAt(*this, i);
        if (!entry) {
            continue; // a module that never reported adds nothing
        }
        if (!result) {
            result = entry->Clone();
        } else {
            result->Merge(*entry);
        }
    }
    if (result) {
        return Entry(std::move(result));
    }
    NeutralStateFactory const factory = neutralStateFactory.load();
    if (factory == nullptr) {
        throw std::logic_error("no neutral hardware state installed");
    }
    return factory();
}

void ModuleStates::MergeInto(std::unique_ptr<IHardwareState>& result) const {
    std::size_t const size = FlatSize(*this);
    bool started = false;
    for (std::size_t i = 0; i < size; ++i) {
        Entry const& entry = FlatAt(*this, i);
        if (!entry) {
            continue; // a module that never reported adds nothing
        }
        if (!started) {
            started = true;
            if (result && SameClass(*result, *entry) && result->AssignsInPlace()) {
                result->AssignFrom(*entry);
            } else {
                result = entry->Clone();
            }
        } else {
            result->Merge(*entry);
        }
    }
    if (!started) {
        NeutralStateFactory const factory = neutralStateFactory.load();
        if (factory == nullptr) {
            throw std::logic_error("no neutral hardware state installed");
        }
        result = factory()->Clone();
    }
}

void ModuleStates::AssignEntry(Entry& to, IHardwareState const* from) {
    if (from == nullptr) {
        to.reset();
    } else if (TakesInPlace(to, from)) {
        Writable(to).AssignFrom(*from);
    } else {
        to = Entry(from->Clone());
    }
}

void ModuleStates::SetNeutralStateFactory(NeutralStateFactory factory) { neutralStateFactory.store(factory); }

} // namespace Tarvik::Hardware::Status
