// Graphs of small test blocks: connections, delivery, descriptor triggers, failing blocks, the
// idle rest of a descriptor that stays ready, and stopping.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "lumara/Lumara.h"
#include "lumara/host/Graph.h"

namespace {

using namespace Lumara;

// Two datatypes with different names; connecting one to the other must be refused, as
// RefusesConnectionsThatDoNotFit checks.
const Datatype INT_TYPE("/prefix/well-known.i/int_type");
const Datatype FLOAT_TYPE("/prefix/well-known.f/dzoom_factor");

// Blocks are created by the registry and cannot reach the fixture, so they log here; the fixture
// points this at its own vector and clears it afterwards.
std::vector<std::string>* life_log = nullptr;  // start/stop order of the blocks

// Publishes the eventfd's counter on "out" whenever the descriptor is readable (and reads it).
class CounterSource : public Block {
public:
    // The eventfd starts at zero, so the fd port is not readable until signal writes a count.
    CounterSource(const std::string& name, const BlockConfiguration& config)
        : Block(name, config), fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        out_ = add_outport(std::make_unique<OutPort<int>>("out", INT_TYPE));
        port_ = make_fdport("fd", fd_, 1);
    }
    ~CounterSource() override { close(fd_); }
    // Reading the eventfd returns the summed count and resets it to zero, so two signals before
    // one wake publish their sum.
    bool run() override {
        EXPECT_TRUE(port_->is_triggered());
        uint64_t count = 0;
        if (read(fd_, &count, sizeof(count)) != sizeof(count)) {
            return false;
        }
        out_->publish(static_cast<int>(count));
        return true;
    }
    void start() override { life_log->push_back("start " + get_name()); }
    void stop() override { life_log->push_back("stop " + get_name()); }
    // The eventfd takes an 8-byte counter value; once written, the graph's poll sees the
    // descriptor readable.
    void signal(uint64_t count) { ASSERT_EQ(write(fd_, &count, sizeof(count)), 8); }

private:
    int fd_;
    FdPort* port_;
    OutPort<int>* out_;
};

class Sink : public Block {
public:
    Sink(const std::string& name, const BlockConfiguration& config) : Block(name, config) {
        in_ = add_inport(std::make_unique<InPort<int>>("in", INT_TYPE));
    }
    // Only a triggered input is recorded and then reset, so a run without a new value adds
    // nothing.
    bool run() override {
        if (in_->is_triggered()) {
            seen.push_back(in_->value);
            in_->reset();
        }
        return true;
    }
    void start() override { life_log->push_back("start " + get_name()); }
    void stop() override { life_log->push_back("stop " + get_name()); }
    std::vector<int> seen;

private:
    InPort<int>* in_;
};

class Thrower : public Block {
public:
    Thrower(const std::string& name, const BlockConfiguration& config) : Block(name, config) {
        add_inport(std::make_unique<InPort<int>>("in", INT_TYPE));
    }
    // Always throws, so the graph has to log the failure and keep delivering to other blocks.
    bool run() override { throw std::runtime_error("no buffer for this frame"); }
};

// Has the same port name as Sink but the float datatype, so an int output cannot be connected to
// it.
class FloatSink : public Block {
public:
    FloatSink(const std::string& name, const BlockConfiguration& config) : Block(name, config) {
        add_inport(std::make_unique<InPort<float>>("in", FLOAT_TYPE));
    }
    bool run() override { return true; }
};

// A descriptor that stays readable whatever the block does, and a block that finds nothing.
class IdleReader : public Block {
public:
    // The eventfd starts at 1 and is never read, so the descriptor stays readable. run reports
    // nothing produced, which drives the graph's idle rests.
    IdleReader(const std::string& name, const BlockConfiguration& config)
        : Block(name, config), fd_(eventfd(1, EFD_CLOEXEC)) {
        make_fdport("fd", fd_, 1);
        add_outport(std::make_unique<OutPort<int>>("out", INT_TYPE));
    }
    ~IdleReader() override { close(fd_); }
    bool run() override {
        ++runs;
        return false;
    }
    // Atomic because the loop thread runs the block while the test thread reads the count.
    std::atomic<int> runs{0};

private:
    int fd_;
};

class GraphTest : public ::testing::Test {
protected:
    // Registers every test block type and captures log lines in logged_ instead of stderr; the
    // destructor restores the previous sink.
    GraphTest() {
        life_log = &life_;
        registry_.register_block<CounterSource>("Counter");
        registry_.register_block<Sink>("Sink");
        registry_.register_block<Thrower>("Thrower");
        registry_.register_block<FloatSink>("FloatSink");
        registry_.register_block<IdleReader>("IdleReader");
        previous_ = set_log_sink([this](int level, const std::string& text) {
            logged_.push_back(std::to_string(level) + " " + text);
        });
    }
    ~GraphTest() override {
        set_log_sink(previous_);
        life_log = nullptr;
    }

    // Only builds the graph; tests that need setup, start or stop call them explicitly.
    std::unique_ptr<Graph> build(const std::string& json) {
        return std::make_unique<Graph>(registry_, parse_graph(json));
    }

    BlockRegistry registry_;
    std::vector<std::string> life_;
    std::vector<std::string> logged_;
    LogSink previous_;
};

// Each signal followed by one wake adds its value to both sinks in order, showing that one output
// fans out to every connected input.
TEST_F(GraphTest, DeliversDescriptorTriggeredOutputsToEveryConnectedInput) {
    auto graph = build(R"({"blocks": [{"name": "src", "type": "Counter"},
                                      {"name": "a", "type": "Sink"}, {"name": "b", "type": "Sink"}],
        "connections": [{"from": "src.out", "to": "a.in"}, {"from": "src.out", "to": "b.in"}]})");
    graph->setup();
    graph->start();
    auto& source = static_cast<CounterSource&>(graph->block("src"));
    source.signal(3);
    ASSERT_TRUE(graph->run_once(1000));
    source.signal(5);
    ASSERT_TRUE(graph->run_once(1000));
    EXPECT_EQ(static_cast<Sink&>(graph->block("a")).seen, (std::vector<int>{3, 5}));
    EXPECT_EQ(static_cast<Sink&>(graph->block("b")).seen, (std::vector<int>{3, 5}));
    // Nothing ready: the wait times out and nobody runs.
    ASSERT_TRUE(graph->run_once(10));
    EXPECT_EQ(static_cast<Sink&>(graph->block("a")).seen.size(), 2u);
}

// Each case builds the same three blocks with different connections and must fail with this exact
// message; the last case repeats a connection to reach the duplicate-input check.
TEST_F(GraphTest, RefusesConnectionsThatDoNotFit) {
    struct Case {
        const char* connection;
        const char* message;
    };
    const Case cases[] = {
        {R"({"from": "src.out", "to": "f.in"})",
         "Graph: src.out (/prefix/well-known.i/int_type) cannot feed f.in "
         "(/prefix/well-known.f/dzoom_factor)"},
        {R"({"from": "src.nothing", "to": "a.in"})", "Graph: no output src.nothing"},
        {R"({"from": "src.out", "to": "a.out"})", "Graph: no input a.out"},
        {R"({"from": "src.out", "to": "a.in"}, {"from": "src.out", "to": "a.in"})",
         "Graph: input a.in is connected twice"},
    };
    for (const auto& c : cases) {
        std::string json = R"({"blocks": [{"name": "src", "type": "Counter"},
            {"name": "a", "type": "Sink"}, {"name": "f", "type": "FloatSink"}],
            "connections": [)" +
                           std::string(c.connection) + "]}";
        try {
            build(json);
            ADD_FAILURE() << "accepted " << c.connection;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    // An unregistered type fails in BlockRegistry::create, also with std::invalid_argument.
    EXPECT_THROW(build(R"({"blocks": [{"name": "x", "type": "Nope"}]})"), std::invalid_argument);
}

// bad throws on each of the two wakes while good still receives both values, so a throwing block
// does not stop delivery to the others.
TEST_F(GraphTest, ReportsABlockThatThrowsAndGoesOn) {
    auto graph = build(R"({"blocks": [{"name": "src", "type": "Counter"},
            {"name": "bad", "type": "Thrower"}, {"name": "good", "type": "Sink"}],
        "connections": [{"from": "src.out", "to": "bad.in"}, {"from": "src.out", "to": "good.in"}]})");
    auto& source = static_cast<CounterSource&>(graph->block("src"));
    for (uint64_t value : {1, 2}) {
        source.signal(value);
        ASSERT_TRUE(graph->run_once(1000));
    }
    EXPECT_EQ(static_cast<Sink&>(graph->block("good")).seen, (std::vector<int>{1, 2}));
    // Exactly two lines means only the throwing block logged, once per wake.
    ASSERT_EQ(logged_.size(), 2u);
    EXPECT_EQ(logged_[0], "1 Block bad: run failed: no buffer for this frame\n");
}

// The descriptor is always readable, so without idle rests the loop would call the block
// continuously. With rests, one second gives only a few dozen runs and little CPU time.
TEST_F(GraphTest, DescriptorThatStaysReadyWithNothingToDoDoesNotSpin) {
    auto graph = build(R"({"blocks": [{"name": "idle", "type": "IdleReader"}]})");
    auto& idle = static_cast<IdleReader&>(graph->block("idle"));
    double cpu_seconds = 0;
    std::thread loop([&] {
        graph->run();
        timespec used{};
        // The CPU clock is read on the loop thread after run returns, so it counts only that
        // thread's work.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        cpu_seconds = used.tv_sec + used.tv_nsec / 1e9;
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Wakes the poll from the test thread; run_once then returns false and run ends.
    graph->request_stop();
    loop.join();
    EXPECT_GE(idle.runs.load(), 1);
    EXPECT_LE(idle.runs.load(), 30);  // about 10 a second once rested
    EXPECT_LT(cpu_seconds, 0.1);
}

// The stop may be requested before the loop first polls; the eventfd stays readable, so run
// returns either way. Blocks must stop once each, in reverse start order.
TEST_F(GraphTest, StopsFromAnotherThreadAndStopsBlocksInReverseOrder) {
    {
        auto graph = build(R"({"blocks": [{"name": "src", "type": "Counter"},
                                          {"name": "a", "type": "Sink"}]})");
        graph->setup();
        graph->start();
        std::thread loop([&] { graph->run(); });
        graph->request_stop();
        loop.join();
        graph->stop();
        // The second call finds no started block, and the graph's destructor at the closing brace
        // adds nothing either.
        graph->stop();  // once only
    }
    EXPECT_EQ(life_, (std::vector<std::string>{"start src", "start a", "stop a", "stop src"}));
}

}  // namespace
