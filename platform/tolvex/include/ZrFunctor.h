// Callback objects handed to the robot's task lists and to callback lists.
#pragma once

class ZrFunctor {
 public:
  ZrFunctor() {}
  virtual ~ZrFunctor() {}
  virtual void invoke() = 0;
  virtual void operator()() { invoke(); }
};

// A functor bound to one object and one of its methods without arguments.
template <class T>
class ZrFunctorC : public ZrFunctor {
 public:
  ZrFunctorC() : myObj(nullptr), myFunc(nullptr) {}
  ZrFunctorC(T *obj, void (T::*func)()) : myObj(obj), myFunc(func) {}
  ZrFunctorC(T &obj, void (T::*func)()) : myObj(&obj), myFunc(func) {}
  virtual ~ZrFunctorC() {}

  virtual void invoke() {
    if (myObj != nullptr && myFunc != nullptr) (myObj->*myFunc)();
  }
  virtual void operator()() { invoke(); }
  virtual void setThis(T *obj) { myObj = obj; }
  virtual void setThis(T &obj) { myObj = &obj; }

 protected:
  T *myObj;
  void (T::*myFunc)();
};
