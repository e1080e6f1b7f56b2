// nuvolk._nuvolk: the C library as Python sees it. The package's Python
// code checks arguments and documents them; this layer turns buffers into
// library structs, releases the GIL around the codec, and raises the error
// class that nuvolk.errors has for each status code.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "nuvolk.h"

namespace py = pybind11;

namespace {

using ByteArray = py::array_t<uint8_t, py::array::c_style>;

// Needs the GIL and does not return. error_for builds the exception object, which is set as
// Python's current error under its own type; error_already_set then picks that error up and
// carries it through pybind11. With no message given, the library's text for the code is used.
[[noreturn]] void raise_status(int code, const char* message = nullptr) {
    py::object error = py::module_::import("nuvolk.errors")
                           .attr("error_for")(code, message != nullptr ? message : nuvolk_error_string(code));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// Damaged data in an image file is not damaged compressed data.
const char* image_file_message(int status) {
    return status == NUVOLK_ERROR_CORRUPT ? "damaged or cut-short image file" : nullptr;
}

// Calls a Python progress callable from inside the codec. The first
// exception it raises is kept and raised again once the codec has returned;
// a true return value (or an exception) stops the work.
struct ProgressBridge {
    py::object callable;
    std::optional<py::error_already_set> pending;

    static int call(void* user, int phase, uint32_t done, uint32_t total) {
        auto* self = static_cast<ProgressBridge*>(user);
        // The codec runs with the GIL released by Options::run, so it has to be taken back before
        // a Python object is touched. It is declared first so that it outlasts the try block and
        // its handler.
        py::gil_scoped_acquire hold;
        // Should the codec ask again after a stop, the callable is left alone and the first
        // exception is not overwritten.
        if (self->pending) return 1;
        try {
            // A callable that returns None gives 0 and the work goes on. The truth test can itself
            // raise, and that exception takes the same path as one from the callable.
            return py::bool_(self->callable(phase, done, total)) ? 1 : 0;
        } catch (py::error_already_set& e) {
            self->pending.emplace(std::move(e));
            return 1;
        }
    }
    void rethrow() {
        if (pending) {
            py::error_already_set e = std::move(*pending);
            pending.reset();
            throw e;
        }
    }
};

// Options from the keyword dictionary the package builds; keys it leaves
// out keep the library's defaults.
struct Options {
    // Holds pointers into low_memory_dir and progress below, so an Options object must stay where
    // it was built until the library call is over.
    nuvolk_options value;
    std::string low_memory_dir;
    ProgressBridge progress;

    explicit Options(const py::dict& keywords) {
        nuvolk_options_init(&value);
        for (auto item : keywords) {
            std::string key = py::str(item.first);
            py::handle v = item.second;
            if (v.is_none()) continue;
            // The number is not checked here. The compressing functions copy the raw int out and
            // test its range before using it as a format.
            if (key == "format") value.format = static_cast<nuvolk_format>(v.cast<int>());
            else if (key == "level") value.level = v.cast<int>();
            else if (key == "threshold") value.threshold = v.cast<double>();
            else if (key == "loop_limit") value.loop_limit = v.cast<int32_t>();
            else if (key == "check_interval") value.check_interval = v.cast<int32_t>();
            else if (key == "acceleration") value.acceleration = v.cast<bool>() ? 1 : 0;
            else if (key == "palette_coding") value.palette_coding = v.cast<bool>() ? 1 : 0;
            else if (key == "verify") value.verify = v.cast<bool>() ? 1 : 0;
            else if (key == "memory_budget") value.memory_budget = v.cast<uint64_t>();
            else if (key == "low_memory_dir") {
                // Kept as a member because value stores only the pointer from c_str, which must
                // stay valid during the library call.
                low_memory_dir = v.cast<std::string>();
                value.low_memory_dir = low_memory_dir.c_str();
            }
            else if (key == "progress") progress.callable = py::reinterpret_borrow<py::object>(v);
            else throw py::type_error("unknown option " + key);
        }
        if (progress.callable) {
            value.progress = &ProgressBridge::call;
            value.progress_user = &progress;
        }
    }
    // Runs a library call without the GIL and raises what it reports.
    template <class Call>
    void run(Call call, bool reads_image_file = false) {
        // call runs without the GIL, so it must use plain pointers and structs only; the objects
        // behind them are kept alive by the calling lambda.
        int status;
        {
            py::gil_scoped_release free;
            status = call();
        }
        // Comes after the GIL is back and before the status test: when the callable raised
        // KeyboardInterrupt, the user gets that exception and not the error for the status of the
        // stopped call.
        progress.rethrow();
        if (status != NUVOLK_OK) raise_status(status, reads_image_file ? image_file_message(status) : nullptr);
    }
};

// A picture as the library takes it; the arrays stay referenced by the
// caller for as long as this lives.
struct ImageView {
    nuvolk_image image{};
    std::unique_ptr<nuvolk_color[]> colours;

    ImageView(const ByteArray& indices, const ByteArray& palette) {
        if (indices.ndim() != 2) throw py::value_error("indices must be 2-D");
        if (palette.ndim() != 2 || (palette.shape(1) != 3 && palette.shape(1) != 4))
            throw py::value_error("palette must have shape (n, 3) or (n, 4)");
        const size_t n = static_cast<size_t>(palette.shape(0));
        const size_t channels = static_cast<size_t>(palette.shape(1));
        // An empty palette still gets one slot, so its pointer is not null; palette_size stays 0
        // and the library answers with NUVOLK_ERROR_ARGUMENT.
        colours = std::make_unique<nuvolk_color[]>(n == 0 ? 1 : n);
        const uint8_t* p = palette.data();
        // ByteArray is C-ordered, so p can step from row to row by the channel count. A row (10,
        // 20, 30) becomes {10, 20, 30, 255}, fully opaque; a row of four keeps its own alpha.
        for (size_t i = 0; i < n; ++i, p += channels)
            colours[i] = nuvolk_color{p[0], p[1], p[2], channels == 4 ? p[3] : uint8_t{255}};
        image.height = static_cast<uint32_t>(indices.shape(0));
        image.width = static_cast<uint32_t>(indices.shape(1));
        image.palette_size = static_cast<uint32_t>(n);
        image.palette = colours.get();
        image.indices = indices.data();
    }
};

// A library-allocated buffer as bytes.
py::bytes take_buffer(uint8_t* data, size_t size) {
    // Frees the block on each way out, also when making the bytes object throws; the bytes object
    // has its own copy.
    std::unique_ptr<uint8_t, void (*)(void*)> owned(data, nuvolk_free);
    return py::bytes(reinterpret_cast<const char*>(data), size);
}

// Indices (height, width) and palette (n, 4) arrays over a decoded image,
// sharing its storage; the last array to go frees it.
py::tuple arrays_of(nuvolk_decoded* decoded) {
    // The struct moves to the heap because the arrays outlive this call. Clearing the source
    // leaves one owner, so the two blocks are not freed twice.
    auto* owned = new nuvolk_decoded(*decoded);
    *decoded = nuvolk_decoded{};
    // Passing this capsule as the base makes NumPy use the storage in place, without copying, and
    // hold a reference to the capsule.
    py::capsule base(owned, [](void* p) {
        auto* image = static_cast<nuvolk_decoded*>(p);
        nuvolk_decoded_free(image);
        delete image;
    });
    py::array indices(py::dtype::of<uint8_t>(),
                      {static_cast<py::ssize_t>(owned->height), static_cast<py::ssize_t>(owned->width)},
                      owned->indices, base);
    py::array palette(py::dtype::of<uint8_t>(), {static_cast<py::ssize_t>(owned->palette_size), py::ssize_t{4}},
                      reinterpret_cast<const uint8_t*>(owned->palette), base);
    return py::make_tuple(indices, palette, static_cast<int>(owned->format));
}

// A read-only view of any contiguous bytes-like object (bytes, bytearray,
// memoryview, a 1-D uint8 array), held for the length of a call.
class InputBytes {
public:
    explicit InputBytes(const py::object& data) {
        // PyBUF_SIMPLE asks for one contiguous run of bytes, so a stepped slice of a memoryview is
        // refused. The interpreter's own error is cleared to make room for the TypeError. As the
        // constructor throws, the destructor does not run and releases nothing.
        if (PyObject_GetBuffer(data.ptr(), &view_, PyBUF_SIMPLE) != 0) {
            PyErr_Clear();
            throw py::type_error("data must be a contiguous bytes-like object");
        }
    }
    // Needs the GIL; in the functions below it runs after the GIL has been taken back.
    ~InputBytes() { PyBuffer_Release(&view_); }
    InputBytes(const InputBytes&) = delete;
    InputBytes& operator=(const InputBytes&) = delete;
    const uint8_t* data() const { return static_cast<const uint8_t*>(view_.buf); }
    size_t size() const { return static_cast<size_t>(view_.len); }

private:
    // While the view is held, a bytearray cannot be resized, so its pointer stays valid with the
    // GIL released.
    Py_buffer view_{};
};

}  // namespace

PYBIND11_MODULE(_nuvolk, m) {
    static_assert(sizeof(nuvolk_color) == 4, "palette entries are copied as r, g, b, a bytes");
    m.doc() = "Bindings of the Nuvolk C library; use the nuvolk package instead.";

    m.def("version", [] { return std::string(nuvolk_version()); });
    m.def("error_string", [](int code) { return std::string(nuvolk_error_string(code)); });

    m.def("compress", [](const ByteArray& indices, const ByteArray& palette, const py::dict& keywords) {
        ImageView view(indices, palette);
        Options options(keywords);
        uint8_t* out = nullptr;
        size_t size = 0;
        options.run([&] { return nuvolk_compress(&view.image, &options.value, &out, &size); });
        return take_buffer(out, size);
    });

    m.def("decompress", [](const py::object& data, const py::dict& keywords) {
        InputBytes bytes(data);
        Options options(keywords);
        nuvolk_decoded decoded{};
        options.run([&] {
            return nuvolk_decompress(bytes.data(), bytes.size(),
                                     &options.value, &decoded);
        });
        return arrays_of(&decoded);
    });

    m.def("info", [](const py::object& data) {
        InputBytes bytes(data);
        nuvolk_info info{};
        // The GIL is kept: this call takes no options and so no progress callable, and it decodes
        // no picture.
        int status = nuvolk_get_info(bytes.data(), bytes.size(), &info);
        if (status != NUVOLK_OK) raise_status(status);
        return py::make_tuple(info.width, info.height, info.colour_count, static_cast<int>(info.format));
    });

    m.def("read_image_file", [](const py::object& data, int kind) {
        InputBytes bytes(data);
        nuvolk_decoded decoded{};
        // There are no options here, so the GIL is released by hand in a block that ends before
        // raise_status uses Python.
        int status;
        {
            py::gil_scoped_release free;
            status = nuvolk_read_image_file_bytes(bytes.data(), bytes.size(), kind, &decoded);
        }
        if (status != NUVOLK_OK) raise_status(status, image_file_message(status));
        return arrays_of(&decoded);
    });

    m.def("write_image_file", [](const ByteArray& indices, const ByteArray& palette, int kind) {
        ImageView view(indices, palette);
        uint8_t* out = nullptr;
        size_t size = 0;
        int status;
        {
            py::gil_scoped_release free;
            status = nuvolk_write_image_file_bytes(&view.image, kind, &out, &size);
        }
        if (status != NUVOLK_OK) raise_status(status);
        return take_buffer(out, size);
    });

    m.def("compress_image_file", [](const py::object& data, int kind, const py::dict& keywords) {
        InputBytes bytes(data);
        Options options(keywords);
        uint8_t* out = nullptr;
        size_t size = 0;
        // The true at the end marks the input as an image file, so NUVOLK_ERROR_CORRUPT gets the
        // image-file wording.
        options.run([&] {
            return nuvolk_compress_image_file_bytes(bytes.data(), bytes.size(), kind, &options.value, &out, &size);
        }, true);
        return take_buffer(out, size);
    });

    m.def("decompress_image_file", [](const py::object& data, int kind, const py::dict& keywords) {
        InputBytes bytes(data);
        Options options(keywords);
        uint8_t* out = nullptr;
        size_t size = 0;
        int written = 0;
        options.run([&] {
            return nuvolk_decompress_image_file_bytes(bytes.data(), bytes.size(), &options.value, kind, &out, &size,
                                                      &written);
        });
        return py::make_tuple(take_buffer(out, size), written);
    });
}
