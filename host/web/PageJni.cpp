#include "host/web/PageJni.h"

#include "host/web/PageThread.h"

#include <cstdarg>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace pagehost {

namespace {

// A jmethodID is a pointer into methods, so the vector must not change once IDs have been given
// out.
struct ClassDef {
    std::string path;
    std::vector<JavaMethod> methods;
};

// What a reference leads to. One type serves instances, classes, strings, long arrays and
// exceptions; the flags and pointers tell which fields apply.
struct Object {
    const ClassDef* cls = nullptr;     // the class of an instance; null for the rest
    const ClassDef* isClass = nullptr; // set when the object is a class
    std::string text;                  // a string's modified UTF-8
    std::vector<jlong> longs;          // a long array's elements
    bool isString = false;
    bool isLongArray = false;
};

// A reference: what a jobject points at.
struct Reference {
    // Shared, so the object lives until its last reference is deleted and no table or pending
    // exception holds it.
    std::shared_ptr<Object> object;
    bool global = false;
};

struct Vm {
    std::map<std::string, std::unique_ptr<ClassDef>> classes;
    std::map<const ClassDef*, std::shared_ptr<Object>> classObjects;
    // The registered handles. A handle is looked up here by address before it is read through.
    std::set<Reference*> references;
    std::shared_ptr<Object> pending; // the pending exception
    // Kept as a name, so an exception can be raised for a class that was never defined.
    std::string pendingClass;
    // Entries that install doesn't fill stay null, so a JNI function that the library newly calls
    // must be added there first.
    JNINativeInterface_ functions{};
    JNIInvokeInterface_ invoke{};
    JNIEnv_ env{};
    JavaVM_ vm{};
};

Vm& vm() {
    static Vm* s_vm = new Vm(); // lives as long as the page
    return *s_vm;
}

jobject makeReference(const std::shared_ptr<Object>& object, bool global = false) {
    // A null object gives a null handle, which lets newLocalRef and exceptionOccurred pass
    // "nothing" on without a test of their own.
    if (!object)
        return nullptr;
    auto* ref = new Reference{object, global};
    vm().references.insert(ref);
    return reinterpret_cast<jobject>(ref);
}

// The object behind a reference; null for null and for references already deleted.
Object* deref(jobject ref) {
    auto* r = reinterpret_cast<Reference*>(ref);
    if (!r || !vm().references.count(r))
        return nullptr;
    return r->object.get();
}

// Like deref, but it returns a share in the object, so a new reference can outlive the one it was
// made from.
std::shared_ptr<Object> shared(jobject ref) {
    auto* r = reinterpret_cast<Reference*>(ref);
    if (!r || !vm().references.count(r))
        return nullptr;
    return r->object;
}

void deleteReference(jobject ref, bool global) {
    auto* r = reinterpret_cast<Reference*>(ref);
    // The kind must match: deleting a global reference as a local one does nothing, and the
    // reverse.
    if (!r || !vm().references.count(r) || r->global != global)
        return;
    vm().references.erase(r);
    delete r;
}

void setPending(const std::string& classPath, const std::string& message) {
    // A later exception replaces one that is still pending.
    auto ex = std::make_shared<Object>();
    ex->text = message;
    vm().pending = ex;
    vm().pendingClass = classPath;
}

// Makes one object for each definition and reuses it, so that two FindClass calls for a class give
// handles that isSameObject finds equal.
std::shared_ptr<Object> classObject(const ClassDef* def) {
    auto& objects = vm().classObjects;
    auto it = objects.find(def);
    if (it != objects.end())
        return it->second;
    auto object = std::make_shared<Object>();
    object->isClass = def;
    objects[def] = object;
    return object;
}

const JavaMethod* findMethod(jclass cls, const char* name, const char* signature, bool isStatic) {
    Object* object = deref(cls);
    if (!object || !object->isClass || !name || !signature)
        return nullptr;
    // Name, signature and kind must all match exactly. There is no search in superclasses.
    for (const JavaMethod& m : object->isClass->methods)
        if (m.isStatic == isStatic && std::strcmp(m.name, name) == 0 &&
            std::strcmp(m.signature, signature) == 0)
            return &m;
    return nullptr;
}

// The arguments of a call, read from a va_list by the method's signature.
std::vector<jvalue> readArguments(const char* signature, va_list args) {
    // For "([JI)V" the walk reads a reference for the array and an int, and stops at the bracket:
    // two values. The arguments carry no types of their own, so a signature that differs from what
    // the caller passed would misread them.
    std::vector<jvalue> values;
    const char* p = signature && *signature == '(' ? signature + 1 : "";
    while (*p && *p != ')') {
        jvalue v{};
        char kind = *p;
        if (kind == '[') {
            // An array is one reference whatever its depth. The walk stops on the element type's
            // last character: the J of "[[J", or the semicolon of "[Ljava/lang/String;".
            while (*p == '[')
                ++p;
            if (*p == 'L')
                p = std::strchr(p, ';');
            kind = 'L';
        } else if (kind == 'L') {
            p = std::strchr(p, ';');
        }
        // A class name without its semicolon ends the reading, with the values found so far.
        if (!p)
            break;
        switch (kind) {
        case 'Z':
        case 'B':
        case 'C':
        case 'S':
        case 'I':
            v.i = va_arg(args, jint); // promoted to int
            break;
        case 'J':
            v.j = va_arg(args, jlong);
            break;
        case 'F':
            // A float passed through variadic arguments arrives as a double.
            v.f = static_cast<jfloat>(va_arg(args, double));
            break;
        case 'D':
            v.d = va_arg(args, double);
            break;
        default:
            v.l = va_arg(args, jobject);
            break;
        }
        values.push_back(v);
        ++p;
    }
    return values;
}

// The common end of the Call functions: it unpacks the arguments and runs the C++ function. A null
// ID, as a failed lookup returns, runs nothing and gives zero, false or null.
jvalue invoke(JNIEnv* env, jobject self, jmethodID id, va_list args) {
    const auto* method = reinterpret_cast<const JavaMethod*>(id);
    if (!method) {
        jvalue none{};
        return none;
    }
    std::vector<jvalue> values = readArguments(method->signature, args);
    return method->call(env, self, values.data());
}

// The JNI functions the library calls.
jclass JNICALL findClass(JNIEnv*, const char* name) {
    // Only classes given to defineClass are found, by their path with slashes.
    auto it = vm().classes.find(name ? name : "");
    if (it == vm().classes.end()) {
        setPending("java/lang/NoClassDefFoundError", name ? name : "");
        return nullptr;
    }
    return static_cast<jclass>(makeReference(classObject(it->second.get())));
}

jmethodID methodId(jclass cls, const char* name, const char* sig, bool isStatic) {
    const JavaMethod* m = findMethod(cls, name, sig, isStatic);
    if (!m) {
        // The message joins name and signature: asking for showAd with "()I" reports "showAd()I".
        setPending("java/lang/NoSuchMethodError", std::string(name ? name : "") + (sig ? sig : ""));
        return nullptr;
    }
    // The address of the table entry itself is the ID, so invoke needs no further lookup.
    return reinterpret_cast<jmethodID>(const_cast<JavaMethod*>(m));
}

jmethodID JNICALL getStaticMethodID(JNIEnv*, jclass cls, const char* name, const char* sig) {
    return methodId(cls, name, sig, true);
}

jmethodID JNICALL getMethodID(JNIEnv*, jclass cls, const char* name, const char* sig) {
    return methodId(cls, name, sig, false);
}

void JNICALL callStaticVoidMethodV(JNIEnv* env, jclass, jmethodID id, va_list args) {
    // A static method has no receiver, so the static variants pass null for it.
    invoke(env, nullptr, id, args);
}
jfloat JNICALL callStaticFloatMethodV(JNIEnv* env, jclass, jmethodID id, va_list args) {
    return invoke(env, nullptr, id, args).f;
}
jboolean JNICALL callStaticBooleanMethodV(JNIEnv* env, jclass, jmethodID id, va_list args) {
    return invoke(env, nullptr, id, args).z;
}
jint JNICALL callStaticIntMethodV(JNIEnv* env, jclass, jmethodID id, va_list args) {
    return invoke(env, nullptr, id, args).i;
}
jlong JNICALL callStaticLongMethodV(JNIEnv* env, jclass, jmethodID id, va_list args) {
    return invoke(env, nullptr, id, args).j;
}
jobject JNICALL callStaticObjectMethodV(JNIEnv* env, jclass, jmethodID id, va_list args) {
    return invoke(env, nullptr, id, args).l;
}
void JNICALL callVoidMethodV(JNIEnv* env, jobject self, jmethodID id, va_list args) {
    invoke(env, self, id, args);
}
jobject JNICALL callObjectMethodV(JNIEnv* env, jobject self, jmethodID id, va_list args) {
    return invoke(env, self, id, args).l;
}

jboolean JNICALL exceptionCheck(JNIEnv*) {
    return vm().pending ? JNI_TRUE : JNI_FALSE;
}
jthrowable JNICALL exceptionOccurred(JNIEnv*) {
    // This is a new local reference, which the caller has to delete; the exception stays pending.
    return static_cast<jthrowable>(makeReference(vm().pending));
}
void JNICALL exceptionClear(JNIEnv*) {
    vm().pending.reset();
    vm().pendingClass.clear();
}
void JNICALL exceptionDescribe(JNIEnv*) {
    if (vm().pending)
        std::fprintf(stderr, "Exception %s: %s\n", vm().pendingClass.c_str(), vm().pending->text.c_str());
}

jobject JNICALL newLocalRef(JNIEnv*, jobject ref) {
    return makeReference(shared(ref));
}
void JNICALL deleteLocalRef(JNIEnv*, jobject ref) {
    deleteReference(ref, false);
}
jobject JNICALL newGlobalRef(JNIEnv*, jobject ref) {
    return makeReference(shared(ref), true);
}
void JNICALL deleteGlobalRef(JNIEnv*, jobject ref) {
    deleteReference(ref, true);
}
jint JNICALL ensureLocalCapacity(JNIEnv*, jint) {
    // The set of references has no fixed capacity, so there is nothing to reserve.
    return JNI_OK;
}

jstring JNICALL newStringUTF(JNIEnv*, const char* text) {
    if (!text)
        return nullptr;
    auto s = std::make_shared<Object>();
    s->isString = true;
    s->text = text;
    return static_cast<jstring>(makeReference(s));
}
jsize JNICALL getStringUTFLength(JNIEnv*, jstring str) {
    // The length is in bytes, without the terminator, and not in characters.
    Object* s = deref(str);
    return s && s->isString ? static_cast<jsize>(s->text.size()) : 0;
}
const char* JNICALL getStringUTFChars(JNIEnv*, jstring str, jboolean* isCopy) {
    Object* s = deref(str);
    if (!s || !s->isString)
        return nullptr;
    if (isCopy)
        *isCopy = JNI_TRUE;
    // The caller gets its own copy with the terminator, 4 bytes for "abc", and must give it back
    // through releaseStringUTFChars. That function doesn't use the string, so the reference may be
    // deleted before.
    char* copy = new char[s->text.size() + 1];
    std::memcpy(copy, s->text.c_str(), s->text.size() + 1);
    return copy;
}
void JNICALL releaseStringUTFChars(JNIEnv*, jstring, const char* chars) {
    delete[] chars;
}

jsize JNICALL getArrayLength(JNIEnv*, jarray array) {
    Object* a = deref(array);
    return a && a->isLongArray ? static_cast<jsize>(a->longs.size()) : 0;
}
jlong* JNICALL getLongArrayElements(JNIEnv*, jlongArray array, jboolean* isCopy) {
    Object* a = deref(array);
    if (!a || !a->isLongArray)
        return nullptr;
    if (isCopy)
        *isCopy = JNI_TRUE;
    jlong* copy = new jlong[a->longs.size() + 1];
    std::copy(a->longs.begin(), a->longs.end(), copy);
    return copy;
}
void JNICALL releaseLongArrayElements(JNIEnv*, jlongArray array, jlong* elements, jint mode) {
    Object* a = deref(array);
    // The elements are a copy, so changes reach the array only here. Mode 0 copies back and frees,
    // JNI_COMMIT copies back and keeps the buffer for further use, and JNI_ABORT frees without
    // copying. If the array's reference is already gone, only the copying is left out.
    if (a && a->isLongArray && elements && mode != JNI_ABORT)
        std::copy(elements, elements + a->longs.size(), a->longs.begin());
    if (mode != JNI_COMMIT)
        delete[] elements;
}

jobjectRefType JNICALL getObjectRefType(JNIEnv*, jobject ref) {
    auto* r = reinterpret_cast<Reference*>(ref);
    if (!r || !vm().references.count(r))
        return JNIInvalidRefType;
    return r->global ? JNIGlobalRefType : JNILocalRefType;
}

jboolean JNICALL isSameObject(JNIEnv*, jobject a, jobject b) {
    // Compares the objects and not the handles, so a local and a global reference to one object
    // are the same. Two nulls are equal too.
    return deref(a) == deref(b) ? JNI_TRUE : JNI_FALSE;
}

jint JNICALL getVersion(JNIEnv*) {
    return JNI_VERSION_1_6;
}

// The invocation interface: one environment, for the main thread.
jint JNICALL getEnv(JavaVM*, void** penv, jint) {
    if (!penv)
        return JNI_ERR;
    // Another thread gets a null environment as well as the error code, so a caller may test
    // either; songArrived tests the pointer.
    if (!onPageThread()) {
        *penv = nullptr;
        return JNI_EDETACHED;
    }
    *penv = &vm().env;
    return JNI_OK;
}
jint JNICALL attachCurrentThread(JavaVM* javaVm, void** penv, void*) {
    // Attaching succeeds only on the page's thread, which has the environment anyway. Another
    // thread gets an error and not an environment of its own.
    return getEnv(javaVm, penv, JNI_VERSION_1_6) == JNI_OK ? JNI_OK : JNI_ERR;
}
jint JNICALL detachCurrentThread(JavaVM*) {
    return JNI_OK;
}
jint JNICALL destroyJavaVM(JavaVM*) {
    return JNI_ERR;
}

void install() {
    Vm& v = vm();
    // The table pointer doubles as the mark that the setup is done, so the public functions can
    // call install each time.
    if (v.env.functions)
        return;
    JNINativeInterface_& f = v.functions;
    f.GetVersion = getVersion;
    f.FindClass = findClass;
    f.GetStaticMethodID = getStaticMethodID;
    f.GetMethodID = getMethodID;
    // Only the va_list forms are filled in: the variadic C++ members of JNIEnv, such as
    // CallStaticVoidMethod, forward to them.
    f.CallStaticVoidMethodV = callStaticVoidMethodV;
    f.CallStaticFloatMethodV = callStaticFloatMethodV;
    f.CallStaticBooleanMethodV = callStaticBooleanMethodV;
    f.CallStaticIntMethodV = callStaticIntMethodV;
    f.CallStaticLongMethodV = callStaticLongMethodV;
    f.CallStaticObjectMethodV = callStaticObjectMethodV;
    f.CallVoidMethodV = callVoidMethodV;
    f.CallObjectMethodV = callObjectMethodV;
    f.ExceptionCheck = exceptionCheck;
    f.ExceptionOccurred = exceptionOccurred;
    f.ExceptionClear = exceptionClear;
    f.ExceptionDescribe = exceptionDescribe;
    f.NewLocalRef = newLocalRef;
    f.DeleteLocalRef = deleteLocalRef;
    f.NewGlobalRef = newGlobalRef;
    f.DeleteGlobalRef = deleteGlobalRef;
    f.EnsureLocalCapacity = ensureLocalCapacity;
    f.NewStringUTF = newStringUTF;
    f.GetStringUTFLength = getStringUTFLength;
    f.GetStringUTFChars = getStringUTFChars;
    f.ReleaseStringUTFChars = releaseStringUTFChars;
    f.GetArrayLength = getArrayLength;
    f.GetLongArrayElements = getLongArrayElements;
    f.ReleaseLongArrayElements = releaseLongArrayElements;
    f.GetObjectRefType = getObjectRefType;
    f.IsSameObject = isSameObject;
    v.env.functions = &v.functions;
    JNIInvokeInterface_& i = v.invoke;
    i.GetEnv = getEnv;
    i.AttachCurrentThread = attachCurrentThread;
    i.AttachCurrentThreadAsDaemon = attachCurrentThread;
    i.DetachCurrentThread = detachCurrentThread;
    i.DestroyJavaVM = destroyJavaVM;
    v.vm.functions = &v.invoke;
}

} // namespace

void defineClass(const std::string& path, std::vector<JavaMethod> methods) {
    install();
    auto def = std::make_unique<ClassDef>();
    def->path = path;
    def->methods = std::move(methods);
    // Defining a path again replaces and frees the old definition. Class handles and method IDs
    // taken from the old one must not be used after that.
    vm().classes[path] = std::move(def);
}

JavaVM* javaVM() {
    install();
    return &vm().vm;
}

JNIEnv* env() {
    install();
    return &vm().env;
}

jobject newObject(JNIEnv*, const std::string& classPath) {
    auto it = vm().classes.find(classPath);
    // An undefined class gives null without a pending exception, unlike findClass. No constructor
    // runs for a defined one.
    if (it == vm().classes.end())
        return nullptr;
    auto object = std::make_shared<Object>();
    object->cls = it->second.get();
    return makeReference(object);
}

jlongArray newLongArray(JNIEnv*, const std::vector<jlong>& values) {
    auto a = std::make_shared<Object>();
    a->isLongArray = true;
    a->longs = values;
    // The result is a local reference to a copy of the values, and the caller deletes it.
    return static_cast<jlongArray>(makeReference(a));
}

void throwNew(JNIEnv*, const std::string& classPath, const std::string& message) {
    // This doesn't leave the calling C++ function, which has to return by itself afterwards.
    setPending(classPath, message);
}

std::string pendingException() {
    if (!vm().pending)
        return "";
    // Gives, for example, "java/lang/NullPointerException: loadClass"; the exception stays
    // pending.
    return vm().pendingClass + ": " + vm().pending->text;
}

std::size_t localReferences() {
    std::size_t n = 0;
    // Counts handles and not objects, so two local references to one string count as two.
    for (Reference* r : vm().references)
        n += r->global ? 0 : 1;
    return n;
}

std::size_t globalReferences() {
    // A reference is either local or global, so the rest of the set is global.
    return vm().references.size() - localReferences();
}

} // namespace pagehost
