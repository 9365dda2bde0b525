// The asynchronous answer parser of a link: answer frames arriving on a K-line channel
// buffer, matched against the outstanding requests, and the readers of answer fields used
// on what it delivers.
//
// Input: flags (VU family and versions, channel), a request count and that many 16-bit
// identifiers, a split point, then the bytes of the channel in two pieces.

#include "fuzzsupport.h"
#include "linkframes.h"
#include "tachosocket.h"

using namespace linkframe;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    fuzz::Input in(data, size);
    const uint8_t flags = in.byte();
    VuFacts vu;
    vu.manufacturer = (flags & 0x03) + 1;
    vu.swVersion = (flags & 0x04) ? 120 : 340;
    vu.hwVersion = (flags & 0x08) ? 1 : 5;
    const int channelIndex = (flags >> 4) & 1;

    std::deque<std::unique_ptr<LinkResult>> outstanding;
    const int requests = in.byte() % 8;
    for (int i = 0; i < requests; ++i) {
        auto request = std::make_unique<LinkResult>();
        request->type = TaskParameter;
        request->subType = SubRead;
        request->value = in.word();
        request->request = QByteArray("\x22\x00\x00", 3);
        request->channel = channelIndex;
        outstanding.push_back(std::move(request));
    }
    const size_t split = in.byte();
    QByteArray buffer = in.take(split);
    const QByteArray second = in.rest();

    std::vector<std::unique_ptr<LinkResult>> delivered;
    parseAnswers(buffer, channelIndex, vu, outstanding, delivered);
    buffer.append(second);
    parseAnswers(buffer, channelIndex, vu, outstanding, delivered);

    // Nothing the parser leaves behind is a frame it could have read, and no request is lost:
    // each is either still outstanding or delivered (answered or timed out).
    QByteArray service;
    QByteArray left = buffer;
    FUZZ_CHECK(buffer.isEmpty() || takeFrame(left, service) == Scan::NeedMore);
    int requestsSeen = int(outstanding.size());
    for (const auto &result : delivered) {
        FUZZ_CHECK(result);
        if (!result->request.isEmpty())
            ++requestsSeen;
        const QByteArray &answer = result->answer;
        (void)answerCode(answer);
        (void)answerIdentifier(answer, vu);
        for (int width = 1; width <= 8; ++width)
            (void)answerValue(answer, width);
        const QByteArray fields = answerData(answer);
        (void)extendedSerial(fields);
        (void)answerText(fields);
        (void)vuClock(answer);
        (void)swapIdentifier(answer);
        (void)hexBytes(answer);
    }
    FUZZ_CHECK(requestsSeen == requests);
    return 0;
}
