#pragma once

#include <algorithm>
#include <list>

// Removes the first node holding object and deletes the object; 0 when the
// list does not hold it.
template <class T, class U>
int EraseAndDeleteObject(std::list<T*>& list, U* object) {
    auto it = std::find(list.begin(), list.end(), object);
    if (it == list.end())
        return 0;
    T* held = *it;
    list.erase(it);
    delete held;
    return 1;
}
