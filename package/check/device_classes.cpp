/*
 * The system-defined device setup classes, from Microsoft's list of the
 * classes available to vendors (and the file-system filter classes a
 * primitive INF names). A class missing here is simply not judged by the
 * table; the machine's registered classes are asked instead.
 */
#include "device_classes.h"

#include "inf_file.h"

namespace tavrin {

static const struct {
    const wchar_t* name;
    const wchar_t* guid;
} k_classes[] = {
    {L"1394", L"{6bdd1fc1-810f-11d0-bec7-08002be2092f}"},
    {L"61883", L"{7ebefbc0-3200-11d2-b4c2-00a0c9697d07}"},
    {L"ActivityMonitor", L"{b86dff51-a31e-4bac-b3cf-e8cfe75c9fc2}"},
    {L"AntiVirus", L"{b1d1a169-c54f-4379-81db-bee7d88d7454}"},
    {L"AVC", L"{c06ff265-ae09-48f0-812c-16753d7cba83}"},
    {L"Battery", L"{72631e54-78a4-11d0-bcf7-00aa00b7b32a}"},
    {L"Biometric", L"{53d29ef7-377c-4d14-864b-eb3a85769359}"},
    {L"Bluetooth", L"{e0cbf06c-cd8b-4647-bb8a-263b43f0f974}"},
    {L"Camera", L"{ca3e7ab9-b4c3-4ae6-8251-579ef933890f}"},
    {L"CDROM", L"{4d36e965-e325-11ce-bfc1-08002be10318}"},
    {L"Computer", L"{4d36e966-e325-11ce-bfc1-08002be10318}"},
    {L"DiskDrive", L"{4d36e967-e325-11ce-bfc1-08002be10318}"},
    {L"Display", L"{4d36e968-e325-11ce-bfc1-08002be10318}"},
    {L"Dot4", L"{48721b56-6795-11d2-b1a8-0080c72e74a2}"},
    {L"Dot4Print", L"{49ce6ac8-6f86-11d2-b1e5-0080c72e74a2}"},
    {L"Extension", L"{e2f84ce7-8efa-411c-aa69-97454ca4cb57}"},
    {L"FDC", L"{4d36e969-e325-11ce-bfc1-08002be10318}"},
    {L"Firmware", L"{f2e7dd72-6468-4e36-b6f1-6488f42c1b52}"},
    {L"FloppyDisk", L"{4d36e980-e325-11ce-bfc1-08002be10318}"},
    {L"HDC", L"{4d36e96a-e325-11ce-bfc1-08002be10318}"},
    {L"HIDClass", L"{745a17a0-74d3-11d0-b6fe-00a0c90f57da}"},
    {L"Image", L"{6bdd1fc6-810f-11d0-bec7-08002be2092f}"},
    {L"Infrared", L"{6bdd1fc5-810f-11d0-bec7-08002be2092f}"},
    {L"Keyboard", L"{4d36e96b-e325-11ce-bfc1-08002be10318}"},
    {L"MediumChanger", L"{ce5939ae-ebde-11d0-b181-0000f8753ec4}"},
    {L"MEDIA", L"{4d36e96c-e325-11ce-bfc1-08002be10318}"},
    {L"Modem", L"{4d36e96d-e325-11ce-bfc1-08002be10318}"},
    {L"Monitor", L"{4d36e96e-e325-11ce-bfc1-08002be10318}"},
    {L"Mouse", L"{4d36e96f-e325-11ce-bfc1-08002be10318}"},
    {L"MTD", L"{4d36e970-e325-11ce-bfc1-08002be10318}"},
    {L"Multifunction", L"{4d36e971-e325-11ce-bfc1-08002be10318}"},
    {L"MultiportSerial", L"{50906cb8-ba12-11d1-bf5d-0000f805f530}"},
    {L"Net", L"{4d36e972-e325-11ce-bfc1-08002be10318}"},
    {L"NetClient", L"{4d36e973-e325-11ce-bfc1-08002be10318}"},
    {L"NetService", L"{4d36e974-e325-11ce-bfc1-08002be10318}"},
    {L"NetTrans", L"{4d36e975-e325-11ce-bfc1-08002be10318}"},
    {L"PCMCIA", L"{4d36e977-e325-11ce-bfc1-08002be10318}"},
    {L"PNPPrinters", L"{4658ee7e-f050-11d1-b6bd-00c04fa372a7}"},
    {L"Ports", L"{4d36e978-e325-11ce-bfc1-08002be10318}"},
    {L"Printer", L"{4d36e979-e325-11ce-bfc1-08002be10318}"},
    {L"Processor", L"{50127dc3-0f36-415e-a6cc-4cb3be910b65}"},
    {L"SBP2", L"{d48179be-ec20-11d1-b6b8-00c04fa372a7}"},
    {L"SCSIAdapter", L"{4d36e97b-e325-11ce-bfc1-08002be10318}"},
    {L"SecurityAccelerator", L"{268c95a1-edfe-11d3-95c3-0010dc4050a5}"},
    {L"Sensor", L"{5175d334-c371-4806-b3ba-71fd53c9258d}"},
    {L"SideShow", L"{997b5d8d-c442-4f2e-baf3-9c8e671e9e21}"},
    {L"SmartCardReader", L"{50dd5230-ba8a-11d1-bf5d-0000f805f530}"},
    {L"SoftwareComponent", L"{5c4c3332-344d-483c-8739-259e934c9cc8}"},
    {L"System", L"{4d36e97d-e325-11ce-bfc1-08002be10318}"},
    {L"TapeDrive", L"{6d807884-7d21-11cf-801c-08002be10318}"},
    {L"Unknown", L"{4d36e97e-e325-11ce-bfc1-08002be10318}"},
    {L"USB", L"{36fc9e60-c465-11cf-8056-444553540000}"},
    {L"USBDevice", L"{88bae032-5a81-49f0-bc3d-a4ff138216d6}"},
    {L"Volume", L"{71a27cdd-812a-11d0-bec7-08002be2092f}"},
    {L"WCEUSBS", L"{25dbce51-6c8f-4a72-8a6d-b54c2b4fc835}"},
    {L"WPD", L"{eec5ad98-8080-425f-922a-dabf3de3f69a}"},
};

const wchar_t* system_class_guid(const std::wstring& name)
{
    for (const auto& c : k_classes)
        if (same_name(c.name, name))
            return c.guid;
    return NULL;
}

const wchar_t* system_class_name(const std::wstring& guid)
{
    for (const auto& c : k_classes)
        if (same_name(c.guid, guid))
            return c.name;
    return NULL;
}

} // namespace tavrin
