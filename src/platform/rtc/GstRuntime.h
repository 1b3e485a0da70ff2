#pragma once

// GStreamer set-up shared by the engine and local media tools (not part of the public interface).

#include <gst/gst.h>

#include <memory>

// Initialises GStreamer once per process; later calls return at once. Thread-safe.
void ensureGstInitialized();

struct GstObjectUnref {
    void operator()(gpointer object) const
    {
        if (object)
            gst_object_unref(object);
    }
};
struct GstCapsUnref {
    void operator()(GstCaps* caps) const
    {
        if (caps)
            gst_caps_unref(caps);
    }
};
struct GstStructureFree {
    void operator()(GstStructure* structure) const
    {
        if (structure)
            gst_structure_free(structure);
    }
};
struct GFreeDeleter {
    void operator()(gpointer memory) const { g_free(memory); }
};

template <typename T>
using GstObjectPtr = std::unique_ptr<T, GstObjectUnref>;
using GstCapsPtr = std::unique_ptr<GstCaps, GstCapsUnref>;
using GstStructurePtr = std::unique_ptr<GstStructure, GstStructureFree>;
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
