/// The media layer in one include: filter graph, capture graph builder, device enumerator, the
/// base classes of filters, streaming on the one clock, and the class table.
///
/// How the layer fits together
/// ---------------------------
/// Callers (the engine, components, tools) see component interfaces only: they create the
/// Filter Graph Manager (CLSID_FilterGraph), the Capture Graph Builder 2, the System Device
/// Enumerator and every filter by class id with CoCreateInstance, and talk to them through the
/// interfaces of interfaces.h, control.h and extdevice.h. Media types are AM_MEDIA_TYPE
/// (mediatypes.h); task memory handed out (media types, page lists, names) is the caller's to
/// free with CoTaskMemFree / DeleteMediaType / FreeMediaType.
///
/// Writing a filter
/// ----------------
/// A filter is its pins, its state handlers and its streaming handler (filter.h):
///
///     /// Passes DV video through and copies its VAUX packs aside.
///     class Tap final : public With<TransformFilter, ITap> {
///     public:
///         Tap() : With(CLSID_Tap, /*inPlace=*/true) {}
///     protected:
///         HRESULT CheckInputType(const AM_MEDIA_TYPE& mt) override {
///             return mt.majortype == MEDIATYPE_Video && mt.subtype == MEDIASUBTYPE_dvsd
///                        ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
///         }
///         HRESULT TransformInPlace(IMediaSample* s) override;  // streaming thread
///     };
///
/// - Pins: AddInputPin / AddOutputPin in the constructor (names, accepted or offered types,
///   category); AddPin<P> for a pin subclass (With<OutputPin, IAMDroppedFrames>). Outputs whose
///   types depend on the input call out->SetMediaTypes(...) from OnConnect of the input.
/// - Negotiation: CheckMediaType (default: the pin's types), OnConnect / OnDisconnect,
///   DecideBufferSize (the output's bounded pool).
/// - State: OnPause, OnRun(start), OnStop, on the window thread under the filter lock.
/// - Streaming: Receive(pin, sample), EndOfStream(pin), BeginFlush / EndFlush, on a streaming
///   thread under the stream lock; deliver with out->GetDeliveryBuffer + Deliver or
///   DeliverBytes, and DeliverEndOfStream. Never wait for the window thread from there; report
///   to the program with NotifyEvent (graph events) or PostMessage.
/// - Shapes: TransformFilter (one in, one out, copying or in place), RendererFilter (one in;
///   EC_COMPLETE at end of stream), SourceFilter (streaming.h: a paced push source).
/// - More interfaces: With<Base, IExtra...> (with.h), and override GetInterface only for
///   parents of listed interfaces; PartOf<I, Owner> for an interface kept in a member.
/// - Lifetime: a connection holds its peer; the graph breaks a filter's connections when the
///   filter leaves it (RemoveFilter, or the graph's release), after stopping it.
///
/// Registering it by class id
/// --------------------------
/// In the filter's .cpp (classes.h):
///
///     static const MediaClassRegistration kReg{{
///         .clsid = CLSID_Tap,
///         .name = u"Tap",
///         .create = &CreateObject<Tap>,
///         .merit = MERIT_DO_NOT_USE,
///         .inputs = {{MEDIATYPE_Video, MEDIASUBTYPE_dvsd}},
///         .outputs = {{MEDIATYPE_Video, MEDIASUBTYPE_dvsd}},
///     }};
///
/// The class is then created by CoCreateInstance (it joins the platform library's module); the
/// merit and pin types let intelligent connect (IGraphBuilder::Connect and Render) insert it;
/// categories list it in the device enumerator. Devices come from back ends
/// (RegisterDeviceBackend): each lists friendly names and the class that BindToObject creates.
///
/// How streaming is driven
/// -----------------------
/// There is one clock, the event loop's (platform/window/eventloop.h); ClockNow() reads it as
/// REFERENCE_TIME and the graph's reference clock answers the same. IMediaControl::Run gives
/// every filter the clock time of stream time 0; a source (SourceFilter / StreamLoop) sends
/// each unit when the clock reaches that start plus the unit's stream time, and everything
/// downstream runs synchronously inside the source's step (push model), except behind a
/// decoupling filter (the Smart Tee's preview runs on its own Worker). Allocators are bounded
/// pools, so memory does not grow with the length of a stream.
/// - Real driver (Qt): each StreamLoop and Worker has a thread of its own, paced by the real
///   clock; a busy or blocked window thread never holds streaming up.
/// - Simulated driver (tests): the same steps run as background work at their due times, one
///   at a time in a fixed order, when the test advances time, and also while the window thread
///   sleeps (Sleep, Event::Wait); streaming therefore goes on through a blocking Sleep, and a
///   60-minute tape plays in moments, deterministically.
///
/// Graph order
/// -----------
/// IFilterGraph::EnumFilters lists filters in the order they were added, oldest first. Lookups
/// that take the first filter of a class therefore find the one the caller added itself before
/// building chains: in a Type 2 capture the engine's own "DV Splitter" (capture path, every
/// frame) comes before the splitter that intelligent connect adds for the preview; on a graph
/// that already previews, the preview's splitter, which carries the stream until the recording
/// starts, comes first. The DV decoder, the renderers and the sample grabber exist once.
#pragma once

#include "platform/media/classes.h"
#include "platform/media/control.h"
#include "platform/media/extdevice.h"
#include "platform/media/filter.h"
#include "platform/media/interfaces.h"
#include "platform/media/mediaerrors.h"
#include "platform/media/mediatypes.h"
#include "platform/media/property_frame.h"
#include "platform/media/streaming.h"
#include "platform/media/uuids.h"
#include "platform/media/with.h"
