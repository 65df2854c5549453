// A password-protected broker, a TLS listener with a CA made here, and orders from the broker.
#include "mqtt_output.h"
#include "mqtt_test_support.h"

namespace koru::test {
namespace {

MqttSettings SettingsFor(int port) {
  MqttSettings s;
  s.enabled = true;
  s.host = "127.0.0.1";
  s.port = port;
  s.batchReadings = 10;
  s.batchMs = 20;
  return s;
}

struct Lines {
  std::mutex mu;
  std::string text;
  MqttOutput::LogFn Fn() {
    return [this](Priority, std::string_view l) {
      std::lock_guard lock(mu);
      text.append(l).append("\n");
    };
  }
  std::string All() {
    std::lock_guard lock(mu);
    return text;
  }
};

// Publishes three readings and tells whether the subscriber got them within the time.
bool Delivers(MqttOutput& out, Subscriber& sub, const std::string& site, std::chrono::milliseconds within) {
  for (int i = 0; i < 3; ++i) {
    TagReading r;
    r.id = "42";
    out.PublishReading("r", r, "[42]", std::chrono::system_clock::now());
  }
  return sub.WaitFor([&](auto&) { return SeqsOn(sub, "koru/" + site + "/r/reading").size() == 3; }, within);
}

TEST(MqttSecurity, PasswordProtectedBroker) {
  TempDir dir;
  const std::string passwd = dir / "passwd";
  ASSERT_EQ(Shell("mosquitto_passwd -c -b " + passwd + " gateway 'G4te-way!pw'"), 0);
  ASSERT_EQ(Shell("mosquitto_passwd -b " + passwd + " reader 'R3ader-pw'"), 0);
  Broker broker(dir.Path(), "allow_anonymous false\npassword_file " + passwd + "\n");
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker.Port(), {"reader", "R3ader-pw", "", "koru/#"});
  ASSERT_TRUE(sub.WaitSubscribed());

  struct Case {
    std::string user, password;
    bool delivered;
  } cases[] = {{"gateway", "G4te-way!pw", true}, {"gateway", "wrong-Secret-9", false}, {"", "", false}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string site = "pw" + std::to_string(++n);
    // The credentials come from a file as the gateway reads them.
    const std::string cred = dir / (site + ".cred");
    WriteText(cred, c.user + "\n" + c.password + "\n", 0600);
    WriteText(dir / "g.ini", "[MQTT]\nHOST=127.0.0.1\nPORT=" + std::to_string(broker.Port()) +
                                 (c.user.empty() ? "" : "\nCREDENTIALS FILE=" + cred) + "\nBATCH MS=20\n");
    CIniEx store;
    EXPECT_TRUE(store.Open(dir / "g.ini"));
    MqttSettings settings;
    ASSERT_TRUE(Took(ReadMqttSettings(store, settings)));
    Lines log;
    MqttOutput out(settings, site, dir / site, log.Fn());
    ::mkdir((dir / site).c_str(), 0700);
    ASSERT_TRUE(Took(out.Start()));
    EXPECT_EQ(Delivers(out, sub, site, c.delivered ? 5000ms : 1500ms), c.delivered) << c.user << "\n" << log.All();
    if (!c.delivered) {
      EXPECT_NE(log.All().find("refused the connection"), std::string::npos) << log.All();
      EXPECT_EQ(out.Stats().spooled, 1u);  // kept for when the broker takes it
    }
    out.Stop();
    EXPECT_EQ(log.All().find(c.password.empty() ? "\x01" : c.password), std::string::npos) << "password in the journal";
  }
}

TEST(MqttSecurity, TlsListenerWithOwnCa) {
  TempDir dir;
  auto ssl = [&](const std::string& args) { return Shell("cd " + dir.Path() + " && openssl " + args); };
  // Two CAs: the broker's, and another one that did not sign it.
  for (const std::string ca : {"ca", "other"})
    ASSERT_EQ(ssl("req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=koru-test-" + ca + " -keyout " + ca +
                  ".key -out " + ca + ".pem"),
              0);
  ASSERT_EQ(ssl("req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key -out server.csr"), 0);
  WriteText(dir / "san.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  ASSERT_EQ(ssl("x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext -out server.pem"), 0);
  ASSERT_EQ(ssl("req -newkey rsa:2048 -nodes -subj /CN=gateway -keyout client.key -out client.csr"), 0);
  ASSERT_EQ(ssl("x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out client.pem"), 0);

  struct Case {
    bool brokerWantsClientCert;
    std::string ca;
    bool clientCert;
    bool delivered;
  } cases[] = {
      {false, "ca", false, true},     // the broker checked against our CA
      {false, "other", false, false}, // a broker our CA did not sign: no connection
      {true, "ca", true, true},       // a client certificate asked for and given
      {true, "ca", false, false},     // asked for and missing
  };
  int n = 0;
  for (const Case& c : cases) {
    TempDir brokerDir;
    Broker broker(brokerDir.Path(),
                  "allow_anonymous true\ncafile " + (dir / "ca.pem") + "\ncertfile " + (dir / "server.pem") +
                      "\nkeyfile " + (dir / "server.key") + "\nrequire_certificate " +
                      (c.brokerWantsClientCert ? "true" : "false") + "\n");
    ASSERT_TRUE(broker.Start()) << broker.LogText();
    // The subscriber speaks TLS too (with a certificate where one is required).
    Subscriber sub(broker.Port(), {"", "", dir / "ca.pem", "koru/#"});
    if (c.brokerWantsClientCert) {
      // A subscriber without a certificate cannot come in; check the gateway through the
      // broker's own log instead, below.
    } else {
      ASSERT_TRUE(sub.WaitSubscribed()) << broker.LogText();
    }
    const std::string site = "tls" + std::to_string(++n);
    MqttSettings settings = SettingsFor(broker.Port());
    settings.caFile = dir / (c.ca + ".pem");
    if (c.clientCert) {
      settings.certFile = dir / "client.pem";
      settings.keyFile = dir / "client.key";
    }
    Lines log;
    ::mkdir((dir / site).c_str(), 0700);
    MqttOutput out(settings, site, dir / site, log.Fn());
    ASSERT_TRUE(Took(out.Start()));
    if (c.brokerWantsClientCert) {
      // Delivered means acknowledged by the broker.
      for (int i = 0; i < 3; ++i) {
        TagReading r;
        out.PublishReading("r", r, "[1]", std::chrono::system_clock::now());
      }
      const auto until = std::chrono::steady_clock::now() + (c.delivered ? 5s : 1500ms);
      while (std::chrono::steady_clock::now() < until && out.Stats().deliveredReadings < 3) std::this_thread::sleep_for(20ms);
      EXPECT_EQ(out.Stats().deliveredReadings == 3, c.delivered) << log.All() << broker.LogText();
    } else {
      EXPECT_EQ(Delivers(out, sub, site, c.delivered ? 5000ms : 1500ms), c.delivered) << log.All() << broker.LogText();
    }
    if (!c.delivered) {
      EXPECT_FALSE(out.Stats().connected);
      EXPECT_NE(log.All().find("not reached"), std::string::npos) << log.All();
    }
    out.Stop();
  }
}

TEST(MqttOrders, DisabledByDefaultEnabledAndRefused) {
  TempDir dir;
  Broker broker(dir.Path());
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker.Port());
  ASSERT_TRUE(sub.WaitSubscribed());
  MqttSettings settings = SettingsFor(broker.Port());
  settings.orderReaders = {"dock1", "gate"};
  Lines log;
  MqttOutput out(settings, "ord", dir.Path(), log.Fn());
  std::mutex mu;
  std::vector<std::tuple<std::string, std::string, std::string>> taken;  // reader, bytes, origin
  out.OnOrder([&](std::string_view reader, std::string_view bytes, std::string_view origin, MqttOutput::OrderTicket t) {
    t.Settle([&]() -> Status {
      if (reader == "gate") return Status::Failure("link down");
      std::lock_guard lock(mu);
      taken.emplace_back(reader, bytes, origin);
      return {};
    });
  });
  ASSERT_TRUE(Took(out.Start()));
  ASSERT_TRUE(sub.WaitFor([&](auto&) { return !sub.On("koru/ord/gateway/status").empty(); }, 5s));
  // The gateway's subscriptions are made just after its status: give them a moment.
  std::this_thread::sleep_for(300ms);

  const std::string longOrder(MqttOutput::kMaxOrderBytes + 1, 'A');
  const std::string fullOrder(MqttOutput::kMaxOrderBytes, 'B');
  struct Case {
    std::string reader, leaf, payload;
    bool replied, accepted;
    std::string bytes, reason;
  } cases[] = {
      {"other", "order", "[PING]", false, false, "", ""},  // orders off for this reader
      {"dock1", "order", "[PING]\r", true, true, "[PING]\r", ""},
      {"dock1", "order/hex", "5B 01 FF 5D", true, true, std::string("\x5B\x01\xFF\x5D", 4), ""},
      {"dock1", "order/hex", "5B0G", true, false, "", "bad hex: \"G\" at position 4"},
      {"dock1", "order/hex", "5B 0", true, false, "", "bad hex: 3 hexadecimal digits"},
      {"dock1", "order", longOrder, true, false, "", "too long: 4097 bytes, at most 4096"},
      {"dock1", "order", fullOrder, true, true, fullOrder, ""},
      {"dock1", "order/hex", std::string(2 * 4097, 'F'), true, false, "", "too long"},
      {"dock1", "order", "", true, false, "", "empty order"},
      {"gate", "order", "[X]", true, false, "", "link down"},
  };
  int n = 0;
  for (const Case& c : cases) sub.Publish("koru/ord/" + c.reader + "/" + c.leaf, c.payload, "ops-desk", "c" + std::to_string(++n));
  size_t replies = 0;
  for (const Case& c : cases) replies += c.replied;
  // A last accepted order after them all: when its reply is in, every earlier order was handled.
  sub.Publish("koru/ord/dock1/order", "END", "ops-desk", "end");
  ASSERT_TRUE(sub.WaitFor([&](auto&) {
    return sub.On("koru/ord/dock1/order/reply").size() + sub.On("koru/ord/gate/order/reply").size() == replies + 1;
  }, 10s)) << log.All();
  EXPECT_TRUE(sub.On("koru/ord/other/order/reply").empty());

  std::map<std::string, Json> byCorrelation;
  std::vector<std::string> payloads;
  for (const std::string reader : {"dock1", "gate"})
    for (const Received& r : sub.On("koru/ord/" + reader + "/order/reply")) {
      byCorrelation[r.correlation] = Json::parse(r.payload);
      payloads.push_back(r.payload);
    }
  std::vector<std::string> expectedTaken;
  n = 0;
  for (const Case& c : cases) {
    const std::string corr = "c" + std::to_string(++n);
    if (!c.replied) {
      EXPECT_EQ(byCorrelation.count(corr), 0u);
      continue;
    }
    ASSERT_EQ(byCorrelation.count(corr), 1u) << c.leaf << " " << c.payload.substr(0, 20);
    const Json& j = byCorrelation[corr];
    EXPECT_EQ(j["accepted"], c.accepted) << corr;
    EXPECT_EQ(j["origin"], "ops-desk");
    EXPECT_EQ(j["reader"], c.reader);
    if (c.accepted) {
      EXPECT_EQ(j["bytes"], c.bytes.size());
      expectedTaken.push_back(c.bytes);
    } else {
      EXPECT_NE(j["reason"].get<std::string>().find(c.reason), std::string::npos) << j.dump();
    }
  }
  expectedTaken.push_back("END");
  {
    // Not held across Stop: an order is taken under the output's order lock.
    std::lock_guard lock(mu);
    ASSERT_EQ(taken.size(), expectedTaken.size());
    for (size_t i = 0; i < taken.size(); ++i) {
      EXPECT_EQ(std::get<0>(taken[i]), "dock1");
      EXPECT_EQ(std::get<1>(taken[i]), expectedTaken[i]);
      EXPECT_EQ(std::get<2>(taken[i]), "mqtt ops-desk");
    }
  }
  // Every order in the journal with its origin.
  const std::string journal = log.All();
  size_t logged = 0;
  for (size_t at = 0; (at = journal.find("order from mqtt ops-desk", at)) != std::string::npos; ++at) ++logged;
  EXPECT_EQ(logged, replies + 1);
  EXPECT_NE(journal.find("gate: order from mqtt ops-desk (ASCII, 3 bytes) refused: link down"), std::string::npos) << journal;
  // The replies' schema.
  TempDir files;
  std::string cmd = std::string("python3 ") + KORU_MQTT_TEST_DIR + "/validate_schema.py " + KORU_SCHEMA_DIR + "/order-reply.json";
  for (size_t i = 0; i < payloads.size(); ++i) {
    WriteText(files / std::to_string(i), payloads[i]);
    cmd += " " + (files / std::to_string(i));
  }
  EXPECT_EQ(Shell(cmd), 0);
  out.Stop();
}

// Orders taken by a loop that answers them later, as the gateway's does.
struct HeldOrders {
  std::mutex mu;
  std::vector<MqttOutput::OrderTicket> tickets;
  std::vector<std::string> held;   // their bytes
  std::vector<std::string> taken;  // bytes, in the order their take ran
  MqttOutput::OrderFn Fn() {
    return [this](std::string_view, std::string_view bytes, std::string_view, MqttOutput::OrderTicket t) {
      std::lock_guard lock(mu);
      tickets.push_back(std::move(t));
      held.emplace_back(bytes);
    };
  }
  size_t Waiting() {
    std::lock_guard lock(mu);
    return tickets.size();
  }
  // Settles the tickets [from, to) as the loop does: the order queued.
  void Settle(size_t from, size_t to) {
    std::vector<MqttOutput::OrderTicket> some;
    std::vector<std::string> bytes;
    {
      std::lock_guard lock(mu);
      some.assign(tickets.begin() + std::ptrdiff_t(from), tickets.begin() + std::ptrdiff_t(to));
      bytes.assign(held.begin() + std::ptrdiff_t(from), held.begin() + std::ptrdiff_t(to));
    }
    for (size_t i = 0; i < some.size(); ++i)
      some[i].Settle([&] {
        std::lock_guard lock(mu);
        taken.push_back(bytes[i]);
        return Status();
      });
  }
  std::vector<std::string> Taken() {
    std::lock_guard lock(mu);
    return taken;
  }
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
  return n;
}

// The replies by correlation data: accepted or the reason, and how many came for each.
struct Replies {
  std::map<std::string, std::string> answer;
  std::map<std::string, int> count;
};
Replies RepliesOn(Subscriber& sub, const std::string& topic) {
  Replies r;
  for (const Received& m : sub.On(topic)) {
    const Json j = Json::parse(m.payload);
    r.answer[m.correlation] = j["accepted"].get<bool>() ? "queued" : j["reason"].get<std::string>();
    ++r.count[m.correlation];
  }
  return r;
}

// While the loop holds its orders, the bound refuses the rest at once, readings go on being
// delivered, and the held ones are answered when the loop gets to them: each order once.
TEST(MqttOrders, ABurstBeyondTheBoundIsRefusedWhileReadingsFlowAndEachIsAnsweredOnce) {
  TempDir dir;
  Broker broker(dir.Path());
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker.Port(), {"", "", "", "koru/burst/#"});
  ASSERT_TRUE(sub.WaitSubscribed());
  MqttSettings settings = SettingsFor(broker.Port());
  settings.orderReaders = {"dock1"};
  Lines log;
  MqttOutput out(settings, "burst", dir.Path(), log.Fn());
  HeldOrders loop;
  out.OnOrder(loop.Fn());
  ASSERT_TRUE(Took(out.Start()));
  ASSERT_TRUE(sub.WaitFor([&](auto&) { return !sub.On("koru/burst/gateway/status").empty(); }, 5s));
  std::this_thread::sleep_for(300ms);

  const size_t kBound = MqttOutput::kMaxOrdersWaiting, kBeyond = 100;
  const std::string replies = "koru/burst/dock1/order/reply";
  for (size_t i = 0; i < kBound + kBeyond; ++i)
    sub.Publish("koru/burst/dock1/order", "[" + std::to_string(i) + "]", "desk", std::to_string(i));
  ASSERT_TRUE(sub.WaitFor([&](auto&) { return sub.On(replies).size() >= kBeyond; }, 10s)) << log.All();
  EXPECT_EQ(loop.Waiting(), kBound);
  EXPECT_TRUE(Delivers(out, sub, "burst", 5000ms)) << "readings held by the orders waiting";

  std::thread settler([&] { loop.Settle(0, kBound); });
  ASSERT_TRUE(sub.WaitFor([&](auto&) { return sub.On(replies).size() >= kBound + kBeyond; }, 10s)) << log.All();
  settler.join();
  std::this_thread::sleep_for(200ms);  // a second reply would show
  const Replies got = RepliesOn(sub, replies);
  ASSERT_EQ(got.count.size(), kBound + kBeyond);
  std::vector<std::string> expected;
  for (size_t i = 0; i < kBound + kBeyond; ++i) {
    const std::string c = std::to_string(i);
    EXPECT_EQ(got.count.at(c), 1) << c;
    if (i < kBound) {
      EXPECT_EQ(got.answer.at(c), "queued") << c;
      expected.push_back("[" + c + "]");
    } else {
      EXPECT_NE(got.answer.at(c).find("too many orders at once"), std::string::npos) << got.answer.at(c);
    }
  }
  EXPECT_EQ(loop.Taken(), expected);
  EXPECT_EQ(out.Stats().ordersRefusedBusy, kBeyond);
  // The journal: each queued order, and the refusals as one line when the bound is reached and
  // one with their count when the loop has caught up.
  const std::string journal = log.All();
  EXPECT_EQ(Count(journal, "order from mqtt desk"), kBound) << journal;
  EXPECT_EQ(Count(journal, "more are refused until it catches up"), 1u) << journal;
  EXPECT_EQ(Count(journal, Format("%zu orders refused while", kBeyond)), 1u) << journal;
  out.Stop();
}

// Stop answers the orders still waiting, once each: a ticket settled before or while it stops
// is queued, one settled after it is not taken.
TEST(MqttOrders, StopAnswersTheOrdersStillWaitingOnce) {
  TempDir dir;
  Broker broker(dir.Path());
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker.Port(), {"", "", "", "koru/stop/dock1/order/reply"});
  ASSERT_TRUE(sub.WaitSubscribed());
  MqttSettings settings = SettingsFor(broker.Port());
  settings.orderReaders = {"dock1"};
  Lines log;
  MqttOutput out(settings, "stop", dir.Path(), log.Fn());
  HeldOrders loop;
  out.OnOrder(loop.Fn());
  ASSERT_TRUE(Took(out.Start()));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  constexpr size_t kOrders = 6;
  // The subscriptions follow the connection: publish again until the first order is taken.
  while (loop.Waiting() == 0 && std::chrono::steady_clock::now() < deadline) {
    sub.Publish("koru/stop/dock1/order", "[0]", "desk", "0");
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(loop.Waiting(), 1u);
  for (size_t i = 1; i < kOrders; ++i) sub.Publish("koru/stop/dock1/order", "[" + std::to_string(i) + "]", "desk", std::to_string(i));
  while (loop.Waiting() < kOrders && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(loop.Waiting(), kOrders);

  loop.Settle(0, 1);
  std::thread racer([&] { loop.Settle(1, 4); });
  out.Stop();
  racer.join();
  loop.Settle(4, kOrders);
  const std::vector<std::string> taken = loop.Taken();
  ASSERT_TRUE(sub.WaitFor([&](auto&) { return sub.Messages().size() >= kOrders; }, 5s)) << log.All();
  std::this_thread::sleep_for(200ms);
  const Replies got = RepliesOn(sub, "koru/stop/dock1/order/reply");
  ASSERT_EQ(got.count.size(), kOrders);
  size_t queued = 0;
  for (size_t i = 0; i < kOrders; ++i) {
    const std::string c = std::to_string(i);
    EXPECT_EQ(got.count.at(c), 1) << c;
    const bool wasTaken = std::find(taken.begin(), taken.end(), "[" + c + "]") != taken.end();
    EXPECT_EQ(got.answer.at(c), wasTaken ? "queued" : "the broker connection is closing") << c;
    queued += wasTaken;
    if (i == 0 || i >= 4) {
      EXPECT_EQ(wasTaken, i == 0) << c << ": settled before the stop, or after it";
    }
  }
  EXPECT_EQ(queued, taken.size());
}

}  // namespace
}  // namespace koru::test
