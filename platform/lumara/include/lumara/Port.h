// Ports: typed inputs and outputs of a block, and descriptor ports that trigger its run.
//
// An output port holds a has-value flag and a pointer to its value: the block writes the value,
// then sets the flag. After the block's run the host copies the value into every connected input,
// whose new-data flag stays set until the block resets it.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Lumara {

// A datatype is known by its name ("/prefix/well-known.u/frame_number", "raw_buffer"); ports
// connect only when their names are equal.
class Datatype {
public:
    explicit Datatype(std::string name) : name_(std::move(name)) {}
    const std::string& get_name() const { return name_; }
    bool operator==(const Datatype& other) const { return name_ == other.name_; }
    bool operator!=(const Datatype& other) const { return !(*this == other); }

private:
    std::string name_;
};

class Port {
public:
    Port(std::string name, Datatype datatype)
        : name_(std::move(name)), datatype_(std::move(datatype)) {}
    virtual ~Port() = default;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    const std::string& get_name() const { return name_; }
    const Datatype& get_datatype() const { return datatype_; }
    // Input: new data arrived; output: a value waits to be delivered; descriptor: it is ready.
    virtual bool is_triggered() const = 0;
    virtual void reset() = 0;

private:
    std::string name_;
    Datatype datatype_;
};

class OutPortInternal;
class InPortInternal;

// What add_inport takes: one input, or a collection of inputs created together.
class InPortProvider {
public:
    virtual ~InPortProvider() = default;
    virtual std::vector<InPortInternal*> inports() = 0;
};

class InPortInternal : public Port, public InPortProvider {
public:
    // triggers_run: new data on this input makes the host run the block.
    InPortInternal(std::string name, Datatype datatype, bool triggers_run = true)
        : Port(std::move(name), std::move(datatype)), triggers_run_(triggers_run) {}
    bool is_triggered() const override { return new_data; }
    void reset() override { new_data = false; }
    bool triggers_run() const { return triggers_run_; }
    std::vector<InPortInternal*> inports() override { return {this}; }
    // Copies the source's value in and sets the new-data flag. The host checks the datatypes
    // before connecting; a value of another C++ type throws std::logic_error.
    virtual void receive(const OutPortInternal& source) = 0;

    bool new_data = false;

private:
    bool triggers_run_;
};

class OutPortInternal : public Port {
public:
    OutPortInternal(std::string name, Datatype datatype)
        : Port(std::move(name), std::move(datatype)) {}
    bool is_triggered() const override { return has_value; }
    void reset() override { has_value = false; }
    virtual const std::type_info& value_type() const = 0;

    bool has_value = false;
    const void* value_pointer = nullptr;
};

template <class T>
class OutPort : public OutPortInternal {
public:
    OutPort(std::string name, Datatype datatype)
        : OutPortInternal(std::move(name), std::move(datatype)) {
        value_pointer = &value;
    }
    const std::type_info& value_type() const override { return typeid(T); }
    // Writes the value and marks it for delivery.
    void publish(const T& v) {
        value = v;
        has_value = true;
    }

    T value{};
};

template <class T>
class InPort : public InPortInternal {
public:
    using InPortInternal::InPortInternal;
    void receive(const OutPortInternal& source) override {
        if (source.value_type() != typeid(T)) {
            throw std::logic_error("port " + source.get_name() +
                                   " delivers another value type to " + get_name());
        }
        value = *static_cast<const T*>(source.value_pointer);
        new_data = true;
    }

    T value{};
};

// Several inputs of one datatype created together ("regport" per unit), reached by index or name.
template <class T>
class InPortCollection : public InPortProvider {
public:
    InPortCollection(const std::vector<std::string>& names, const Datatype& datatype,
                     bool triggers_run = true) {
        for (const auto& name : names) {
            ports_.push_back(std::make_unique<InPort<T>>(name, datatype, triggers_run));
        }
    }
    std::vector<InPortInternal*> inports() override {
        std::vector<InPortInternal*> all;
        for (auto& port : ports_) {
            all.push_back(port.get());
        }
        return all;
    }
    size_t size() const { return ports_.size(); }
    InPort<T>& operator[](size_t index) { return *ports_.at(index); }
    InPort<T>* find(const std::string& name) {
        for (auto& port : ports_) {
            if (port->get_name() == name) {
                return port.get();
            }
        }
        return nullptr;
    }

private:
    std::vector<std::unique_ptr<InPort<T>>> ports_;
};

// A descriptor the host polls for the block; when it reports one of the events the host runs the
// block with this port triggered.
class FdPort : public Port {
public:
    FdPort(std::string name, int fd, short events)
        : Port(std::move(name), Datatype("fd")), fd_(fd), events_(events) {}
    bool is_triggered() const override { return ready; }
    void reset() override { ready = false; }
    int fd() const { return fd_; }
    short events() const { return events_; }

    bool ready = false;

private:
    int fd_;
    short events_;
};

}  // namespace Lumara
