// Device `nats`: packets as messages of a subject, from servers that keep them or do not.

#include "nats/Reader.hpp"
#include "nats/Writer.hpp"

#include "brenixcore/plugin/Describe.hpp"
#include "brenixcore/plugin/Make.hpp"

#include <memory>
#include <optional>
#include <string>

namespace
{

using namespace brenixcore::plugin;
using namespace natsio;
using brenixplugin::PropertyMap;

class Nats : public Device
{
public:
    DeviceInfo init(const PropertyMap& optionMap, PropertyMap& properties,
                    DeviceHost& deviceHost) override
    {
        Options options(optionMap);
        settings = readSettings(options);
        host = &deviceHost;
        if (settings.writes) {
            sender.emplace(options);
            sender->describe("Subject", settings.subject);
            if (!settings.stream.empty()) {
                sender->describe("Stream", settings.stream);
            }
        } else {
            receiver.emplace(options, properties, deviceHost);
        }
        options.requireAllKnown();
        publish(properties, "Server", std::string());
        const StreamInfo info;
        return {settings.writes ? std::nullopt : std::optional(info),
                settings.writes ? std::optional(info) : std::nullopt};
    }

    void open(const PropertyMap& options) override
    {
        Options(options).requireAllKnown();
        const ThreadMemory memory;
        constexpr std::size_t mostWaiting = 64U << 20U; // bytes; a stream has its window
        mailbox = Mailbox::make(settings.writes || settings.keeps ? 0 : mostWaiting);
        if (settings.writes) {
            writer = std::make_unique<Writer>(settings, *sender, mailbox, *host);
            host->updateProperty(makeScalar("Server", writer->server()));
        } else {
            reader = std::make_unique<Reader>(settings, *receiver, mailbox, *host);
            host->updateProperty(makeScalar("Server", reader->server()));
        }
    }

    void run(DeviceStreams& streams) override
    {
        const ThreadMemory memory;
        if (writer) {
            writer->run(streams);
        } else {
            reader->run(streams);
        }
    }

    void wake() noexcept override { mailbox->wake(); }

    void close() override
    {
        const ThreadMemory memory;
        writer.reset();
        reader.reset();
    }

    void term() override
    {
        sender.reset();
        receiver.reset();
    }

private:
    Settings settings;
    DeviceHost* host = nullptr;
    std::optional<messages::Sender> sender;
    std::optional<messages::Receiver> receiver;
    std::shared_ptr<Mailbox> mailbox;
    std::unique_ptr<Writer> writer;
    std::unique_ptr<Reader> reader;
};

constexpr OptionInfo optionTable[] = {
    {"Servers", "text", "", "nats://127.0.0.1:4222",
     "URLs, separated by commas, such as nats://token@host:4222 or tls://user:password@host; it "
     "goes on with "
     "another when one is gone"},
    {"Subject", "text", "", "(required)",
     "what it reads or writes; a reader's may have the wildcards * and >"},
    {"Mode", "text", "", "read", "read or write"},
    {"Stream", "text", "", "none; reading: the one that has the subject",
     "of JetStream, which keeps messages; made with the subject if it is not there"},
    {"Replicas", "whole number", "", "1",
     "of a stream that is made: on how many servers it is, 1 to 5"},
    {"MaxAge", "number", "seconds", "none",
     "of a stream that is made: how long it keeps a message"},
    {"MaxBytes", "whole number", "bytes", "none",
     "of a stream that is made: beyond them it drops the oldest messages"},
    {"Durable", "text", "", "none",
     "reading from a stream: the reader's place is kept under this name, and a packet is "
     "acknowledged only when "
     "the program has read it"},
    {"Start", "text", "", "new; all with Durable",
     "reading from a stream, where there is no place yet: new, all, index or time"},
    {"StartIndex", "whole number", "", "none",
     "number of the first message, as the stream counts them from 1"},
    {"StartTime", "text", "", "none",
     "messages from then on, such as 2026-01-31T12:00:00.5Z, as the stream got them"},
    {"Window", "whole number", "messages", "1000",
     "with a stream: how many may wait to be acknowledged, 1 to 65536"},
    {"CredentialsFile", "text", "", "none", "who it is, as the makers of accounts hand it out"},
    {"CaFile", "text", "", "the system's", "for TLS: whose certificates of servers are good, PEM"},
    {"CertificateFile", "text", "", "none", "for TLS: its own certificate, PEM"},
    {"KeyFile", "text", "", "none", "for TLS: the key of that, PEM"},
    {"ServerName", "text", "", "the host, where Servers has only one",
     "for TLS: whom the certificates of all servers must be for"},
    {"ConnectTimeout", "number", "seconds", "10",
     "for open, up to 86400; look-ups of names are apart"},
    {"CloseTimeout", "number", "seconds", "10",
     "for handing over what was written, or acknowledging what was read, at close"},
    messages::senderOptions[0],
    messages::senderOptions[1],
    messages::senderOptions[2],
    messages::receiverOptions[0],
    messages::receiverOptions[1],
    {},
};

constexpr PropertyInfo propertyTable[] = {
    {"Server", "char", "", "the one that it is connected with, or was last"},
    messages::receiverProperties[0],
    messages::receiverProperties[1],
    messages::receiverProperties[2],
    messages::receiverProperties[3],
    {},
};

} // namespace

BRENIXCORE_EXPORT_DEVICE(Nats)
BRENIXCORE_DESCRIBE_OPTIONS(optionTable)
BRENIXCORE_DESCRIBE_PROPERTIES(propertyTable)
BRENIXCORE_DESCRIBE_FIELDS(messages::messageFields, messages::messageFields)
