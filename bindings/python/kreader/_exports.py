# SPDX-License-Identifier: MIT
# Written by cmake/exports.cmake from include/kreader.h; do not edit. Regenerate with
#   cmake -DHEADER=include/kreader.h -DPYTHON_OUT=bindings/python/kreader/_exports.py -P cmake/exports.cmake
# The header's constants, in header order.
KR_OK = 1
KR_ERR_LINK = -1
KR_ERR_TIMEOUT = -2
KR_ERR_NO_READER = -3
KR_NOTHING_OPEN = 2
KR_ERROR_NONE = 0
KR_ERROR_NOT_SENT = 1
KR_ERROR_NO_REPLY = 2
KR_ERROR_MALFORMED = 3
KR_ERROR_REFUSED = 4
KR_ERROR_SYSTEM = 5
KR_ERROR_NO_CARD = 6
KR_LINK_NONE = 0
KR_LINK_SERIAL = 1
KR_LINK_USBHID = 2
KR_LINK_TCP = 3
KR_SEARCH_TYPE_A = 0x41
KR_SEARCH_TYPE_B = 0x42
KR_SEARCH_ISO15693 = 0x31
KR_SEARCH_ISO15693_PARAMETER = 0x00
KR_REQA = 0x26
KR_WUPA = 0x52
KR_REQB = 0x00
KR_WUPB = 0x01
KR_TYPEB_RESET_WUPB = 0x53
KR_KEY_A = 0x60
KR_KEY_B = 0x61
KR_ISO15693_UNADDRESSED = 0x02
KR_ISO15693_ADDRESSED = 0x22
KR_ISO15693_SELECTED = 0x12
KR_NDEF_TAG_DETECT = 0
KR_NDEF_TAG_TYPE4 = 4
KR_NDEF_FORM_TLV = 0
KR_NDEF_FORM_RECORDS = 1
KR_NDEF_TNF_WELL_KNOWN = 1
KR_NDEF_TNF_MEDIA = 2
KR_NDEF_TNF_EXTERNAL = 4
KR_NDEF_URI_PREFIX_SIZE = 27
KR_ALIGN_LEFT = 1
KR_ALIGN_CENTRE = 2
KR_ALIGN_RIGHT = 3
KR_ZT3M_CARD_STATUS_WORD = 0
KR_ZT3M_READER_STATUS = 1
KR_FELICA_WILDCARD = 0xFFFF
KR_FM_SELECT_BY_ID = 0x00
KR_FM_SELECT_BY_NAME = 0x04
KR_FM_RECORD_BY_NUMBER = 0x04
KR_FM_DEPOSIT = 0x01
KR_FM_PURSE = 0x02
KR_TECH_TYPE_A = 1
KR_TECH_TYPE_B = 2
KR_TECH_ISO15693 = 4
KR_TECH_FELICA = 8
KR_TECH_ALL = 15
KR_POLL_INTERVAL_DEFAULT = 50
KR_POLL_INTERVAL_MIN = 5
KR_POLL_INTERVAL_MAX = 10000
KR_REMOVAL_MISSES = 3
KR_WAIT_CANCELLED = -3
KR_KIND_UNKNOWN = 0
KR_KIND_MIFARE_CLASSIC_MINI = 1
KR_KIND_MIFARE_CLASSIC_1K = 2
KR_KIND_MIFARE_CLASSIC_4K = 3
KR_KIND_MIFARE_ULTRALIGHT_FAMILY = 4
KR_KIND_MIFARE_ULTRALIGHT = 5
KR_KIND_MIFARE_ULTRALIGHT_C = 6
KR_KIND_MIFARE_ULTRALIGHT_EV1 = 7
KR_KIND_NTAG213 = 8
KR_KIND_NTAG215 = 9
KR_KIND_NTAG216 = 10
KR_KIND_MIFARE_PLUS = 11
KR_KIND_MIFARE_DESFIRE = 12
KR_KIND_ISO14443_4 = 13
KR_KIND_TYPE_A = 14
KR_KIND_ISO14443_4_B = 15
KR_KIND_TYPE_B = 16
KR_KIND_ISO15693 = 17
KR_KIND_ICODE_SLI = 18
KR_KIND_ICODE_SLIX = 19
KR_KIND_ICODE_SLIX2 = 20
KR_KIND_ST25DV = 21
KR_KIND_TAGIT = 22
KR_KIND_FELICA = 23
KR_KIND_FELICA_LITE = 24
KR_KIND_FELICA_LITE_S = 25
KR_CARD_KIND_NAME_SIZE = 40

# Every export's arguments in header order: (name, C type).
EXPORTS = {
    "KR_GetDLLVersion": (),
    "KR_SetComEncryptMode": (("mode", "int"),),
    "KR_GetLinkMode": (),
    "KR_GetLastStatus": (),
    "KR_GetLastError": (),
    "KR_GetLastErrno": (),
    "KR_GetLastErrorText": (("text", "char*"), ("size", "int"),),
    "KR_GetResultText": (("result", "int"), ("text", "char*"), ("size", "int"),),
    "KR_SetTrace": (("target", "const char*"),),
    "KR_ComInitial": (("port", "int"), ("baud", "int"),),
    "KR_ComInitialByName": (("device", "const char*"), ("baud", "int"),),
    "KR_ComFree": (),
    "KR_AutoGetPort": (),
    "KR_ComNewBound": (("readerId", "int"), ("baud", "int"),),
    "KR_Free_SendData": (("length", "int"), ("data", "const unsigned char*"),),
    "KR_Free_ReadData": (("length", "int*"), ("buffer", "unsigned char*"), ("timeout", "int"),),
    "KR_USBHIDInitial": (),
    "KR_USBHIDInitialEx": (("product", "int"),),
    "KR_USBHIDInitialEx2": (("unused", "int"),),
    "KR_USBHIDFree": (),
    "KR_USBHIDListReaders": (("readerIds", "int*"), ("max", "int"),),
    "KR_TCPIPConnectReader": (("ip", "const char*"), ("port", "int"),),
    "KR_TCPIPDisConnectByIP": (("ip", "const char*"),),
    "KR_TCPIPDisConnectByReaderID": (("readerId", "int"),),
    "KR_TCPIPDisConnetAllReader": (),
    "KR_SetReaderID": (("readerId", "int"), ("address", "int"),),
    "KR_GetReaderID": (("readerId", "int"),),
    "KR_GetReaderVersion": (("readerId", "int"),),
    "KR_GetReaderSerial": (("readerId", "int"), ("serial", "unsigned char*"),),
    "KR_GetReaderNo": (("readerId", "int"), ("number", "unsigned char*"),),
    "KR_SetReaderNo": (("readerId", "int"), ("number", "const unsigned char*"),),
    "KR_Buzzer": (("readerId", "int"), ("v1", "int"), ("v2", "int"), ("v3", "int"),),
    "KR_Led": (("readerId", "int"), ("v1", "int"), ("v2", "int"), ("v3", "int"), ("v4", "int"), ("v5", "int"),),
    "KR_LEDDisplay": (("readerId", "int"), ("alignment", "int"), ("text", "const char*"),),
    "KR_AntennaStatus": (("readerId", "int"), ("on", "int"),),
    "KR_SearchCardMode": (("readerId", "int"), ("mode", "int"),),
    "KR_SearchCardModeEx": (("readerId", "int"), ("mode", "int"), ("parameter", "int"),),
    "KR_HFSelectAntenna": (("readerId", "int"), ("antenna", "int"),),
    "KR_LFCard_ReadID": (("readerId", "int"), ("id", "unsigned char*"),),
    "KR_WriteReaderMemory": (("readerId", "int"), ("address", "int"), ("length", "int"), ("data", "const unsigned char*"),),
    "KR_ReadReaderMemory": (("readerId", "int"), ("address", "int"), ("length", "int"), ("data", "unsigned char*"),),
    "KR_SetParam": (("readerId", "int"), ("selector", "int"), ("length", "int"), ("data", "const unsigned char*"),),
    "KR_GetParam": (("readerId", "int"), ("selector", "int"), ("length", "int"), ("data", "const unsigned char*"), ("outLength", "int*"), ("out", "unsigned char*"),),
    "KR_Set433ModuleParam": (("readerId", "int"), ("params", "const unsigned char*"),),
    "KR_Get433ModuleParam": (("readerId", "int"), ("params", "unsigned char*"),),
    "KR_SendCMD": (("readerId", "int"), ("command", "int"), ("timeout", "int"), ("length", "int"), ("data", "const unsigned char*"), ("outLength", "int*"), ("out", "unsigned char*"),),
    "KR_GetIOValue": (("readerId", "int"), ("input", "int"),),
    "KR_GetDataFromPLC": (("readerId", "int"), ("outLength", "int*"), ("out", "unsigned char*"),),
    "KR_SetDataToPLC": (("readerId", "int"), ("length", "int"), ("data", "const unsigned char*"),),
    "KR_SetConfigActiveUSB": (("readerId", "int"), ("length", "int"), ("data", "const unsigned char*"),),
    "KR_GetConfigActiveUSB": (("readerId", "int"), ("outLength", "int*"), ("out", "unsigned char*"),),
    "KR_WriteFlash": (("readerId", "int"), ("address", "int"), ("length", "int"), ("data", "const unsigned char*"),),
    "KR_ReadFlash": (("readerId", "int"), ("address", "int"), ("length", "int"), ("answerLength", "int*"), ("data", "unsigned char*"),),
    "KR_Config_WriteFlashEx": (("readerId", "int"), ("address", "int"), ("length", "int"), ("data", "const unsigned char*"),),
    "KR_Config_ReadFlashEx": (("readerId", "int"), ("address", "int"), ("length", "int"), ("answerLength", "int*"), ("data", "unsigned char*"),),
    "KR_Config_Clock_Set": (("readerId", "int"), ("clock", "const unsigned char*"),),
    "KR_Config_Clock_Get": (("readerId", "int"), ("clock", "unsigned char*"),),
    "KR_Config_TimeDisplay_Set": (("readerId", "int"), ("p1", "int"), ("p2", "int"), ("p3", "int"),),
    "KR_Config_TimeDisplay_Get": (("readerId", "int"), ("p1", "unsigned char*"), ("p2", "unsigned char*"), ("p3", "unsigned char*"),),
    "KR_Config_DateDisplay_Set": (("readerId", "int"), ("p1", "int"), ("p2", "int"), ("p3", "int"),),
    "KR_Config_DateDisplay_Get": (("readerId", "int"), ("p1", "unsigned char*"), ("p2", "unsigned char*"), ("p3", "unsigned char*"),),
    "KR_Config_Font_Set": (("readerId", "int"), ("font", "int"),),
    "KR_Config_Font_Get": (("readerId", "int"), ("font", "unsigned char*"),),
    "KR_Config_FormPowerOn_Set": (("readerId", "int"), ("p1", "int"), ("p2", "int"), ("p3", "int"), ("p4", "int"), ("p5", "int"), ("p6", "int"),),
    "KR_Config_FormPowerOn_Get": (("readerId", "int"), ("p1", "unsigned char*"), ("p2", "unsigned char*"), ("p3", "unsigned char*"), ("p4", "unsigned char*"), ("p5", "unsigned char*"), ("p6", "unsigned char*"),),
    "KR_Config_FormRun_Set": (("readerId", "int"), ("p1", "int"), ("p2", "int"), ("p3", "int"), ("p4", "int"), ("p5", "int"), ("p6", "int"),),
    "KR_Config_FormRun_Get": (("readerId", "int"), ("p1", "unsigned char*"), ("p2", "unsigned char*"), ("p3", "unsigned char*"), ("p4", "unsigned char*"), ("p5", "unsigned char*"), ("p6", "unsigned char*"),),
    "KR_Config_TextPowerOn_Set": (("readerId", "int"), ("length", "int"), ("text", "const char*"),),
    "KR_Config_TextPowerOn_Get": (("readerId", "int"), ("unused", "int"), ("text", "unsigned char*"),),
    "KR_Config_TextRun_Set": (("readerId", "int"), ("length", "int"), ("text", "const char*"),),
    "KR_Config_TextRun_Get": (("readerId", "int"), ("unused", "int"), ("text", "unsigned char*"),),
    "KR_Config_ImagePowerOn_Set": (("readerId", "int"), ("width", "int"), ("height", "int"), ("image", "const unsigned char*"),),
    "KR_Config_ImageRun_Set": (("readerId", "int"), ("width", "int"), ("height", "int"), ("image", "const unsigned char*"),),
    "KR_ShowText": (("readerId", "int"), ("p1", "int"), ("p2", "int"), ("p3", "int"), ("length", "int"), ("text", "const char*"),),
    "KR_ShowImageFromFlash": (("readerId", "int"), ("p1", "int"), ("p2", "int"), ("p3", "int"), ("p4", "int"), ("p5", "int"), ("address", "int"),),
    "KR_ShowImage": (("readerId", "int"), ("p1", "int"), ("p2", "int"), ("p3", "int"), ("width", "int"), ("height", "int"), ("image", "const unsigned char*"),),
    "KR_ShowEnText": (("readerId", "int"), ("p1", "int"), ("p2", "int"), ("p3", "int"), ("length", "int"), ("text", "const char*"),),
    "KR_ControlLCDBackLight": (("readerId", "int"), ("p1", "int"), ("p2", "int"),),
    "KR_ClearLCDByLine": (("readerId", "int"), ("line", "int"),),
    "KR_RequestCard": (("readerId", "int"), ("mode", "int"), ("atqa", "unsigned short*"),),
    "KR_AntiCollide": (("readerId", "int"), ("uidLength", "unsigned char*"), ("uid", "unsigned char*"),),
    "KR_AntiCollideAndSelect": (("readerId", "int"), ("mode", "int"), ("sak", "unsigned char*"), ("uidLength", "unsigned char*"), ("uid", "unsigned char*"),),
    "KR_CardSelect": (("readerId", "int"), ("uidLength", "int"), ("uid", "const unsigned char*"),),
    "KR_CardHalt": (("readerId", "int"),),
    "KR_KeyDown_Authorization": (("readerId", "int"), ("keyType", "int"), ("block", "int"), ("keyIndex", "int"),),
    "KR_KeyAuthorization": (("readerId", "int"), ("keyType", "int"), ("block", "int"), ("key", "const unsigned char*"),),
    "KR_ReadaBlock": (("readerId", "int"), ("block", "int"), ("length", "int"), ("data", "unsigned char*"),),
    "KR_WriteaBlock": (("readerId", "int"), ("block", "int"), ("length", "int"), ("data", "const unsigned char*"),),
    "KR_Purse_Initial": (("readerId", "int"), ("block", "int"), ("value", "int"),),
    "KR_Purse_Read": (("readerId", "int"), ("block", "int"), ("value", "int*"),),
    "KR_Purse_Decrease": (("readerId", "int"), ("block", "int"), ("value", "int"),),
    "KR_Purse_Charge": (("readerId", "int"), ("block", "int"), ("value", "int"),),
    "KR_Restore": (("readerId", "int"), ("block", "int"),),
    "KR_Transfer": (("readerId", "int"), ("block", "int"),),
    "KR_ReadM1MultiBlock": (("readerId", "int"), ("firstBlock", "int"), ("count", "int"), ("dataLength", "int*"), ("data", "unsigned char*"),),
    "KR_WriteM1MultiBlock": (("readerId", "int"), ("firstBlock", "int"), ("count", "int"), ("dataLength", "int"), ("data", "const unsigned char*"),),
    "KR_DownLoadKey": (("readerId", "int"), ("keyIndex", "int"), ("key", "const unsigned char*"),),
    "KR_RequestAntiandSelect": (("readerId", "int"), ("mode1", "int"), ("mode2", "int"), ("atqa", "unsigned char*"), ("sak", "unsigned char*"), ("reserved", "int"), ("uid", "unsigned char*"),),
    "KR_AntiCollide_Level": (("readerId", "int"), ("level", "int"), ("length", "unsigned char*"), ("data", "unsigned char*"),),
    "KR_SelectCard_Level": (("readerId", "int"), ("level", "int"), ("sak", "unsigned char*"),),
    "KR_WriteaBlock0": (("readerId", "int"), ("block", "int"), ("length", "int"), ("data", "const unsigned char*"),),
    "KR_UltraLightRead": (("readerId", "int"), ("page", "int"), ("data", "unsigned char*"),),
    "KR_UltraLightWrite": (("readerId", "int"), ("page", "int"), ("data", "const unsigned char*"),),
    "KR_UltraLightWriteMultiBlock": (("readerId", "int"), ("page", "int"), ("length", "int"), ("data", "const unsigned char*"),),
    "KR_UltraLightCAuth": (("readerId", "int"), ("key", "const unsigned char*"),),
    "KR_UltraLightCWriteKey": (("readerId", "int"), ("key", "const unsigned char*"),),
    "KR_UltraLightCConfigAuthProtection": (("readerId", "int"), ("auth0", "int"), ("auth1", "int"),),
    "KR_TypeA_Reset": (("readerId", "int"), ("mode", "int"), ("mode2", "int"), ("atsLength", "int*"), ("ats", "unsigned char*"),),
    "KR_TypeA_COS": (("readerId", "int"), ("apduLength", "int"), ("apdu", "const unsigned char*"), ("responseLength", "int*"), ("response", "unsigned char*"),),
    "KR_TypeB_COS": (("readerId", "int"), ("apduLength", "int"), ("apdu", "const unsigned char*"), ("responseLength", "int*"), ("response", "unsigned char*"),),
    "KR_NTag_GetVersion": (("readerId", "int"), ("version", "unsigned char*"),),
    "KR_NTag_Read": (("readerId", "int"), ("page", "int"), ("length", "int*"), ("data", "unsigned char*"),),
    "KR_NTag_FastRead": (("readerId", "int"), ("startPage", "int"), ("endPage", "int"), ("length", "int*"), ("data", "unsigned char*"),),
    "KR_NTag_Write": (("readerId", "int"), ("page", "int"), ("data", "const unsigned char*"),),
    "KR_NTag_WriteMulti": (("readerId", "int"), ("page", "int"), ("length", "int"), ("data", "const unsigned char*"),),
    "KR_NTag_CompatibleWrite": (("readerId", "int"), ("page", "int"), ("data", "const unsigned char*"),),
    "KR_NTag_ReadCounter": (("readerId", "int"), ("counter", "int*"),),
    "KR_NTag_Password_Auth": (("readerId", "int"), ("password", "const unsigned char*"), ("pack", "unsigned char*"),),
    "KR_NTag_ReadSignature": (("readerId", "int"), ("signature", "unsigned char*"),),
    "KR_ZT3M_SamReset": (("readerId", "int"), ("param", "int"), ("answerLength", "unsigned char*"), ("answer", "unsigned char*"),),
    "KR_ZT3M_SamInitial": (("readerId", "int"), ("a", "int"), ("b", "int"), ("block6", "const unsigned char*"), ("block16", "const unsigned char*"), ("c", "int"),),
    "KR_ZT3M_SamGetInfo": (("readerId", "int"), ("param", "int"), ("id6", "unsigned char*"), ("value", "int*"),),
    "KR_ZT3M_Request": (("readerId", "int"), ("answer", "unsigned char*"),),
    "KR_ZT3M_ChangeKey": (("readerId", "int"), ("key1", "const unsigned char*"), ("a", "int"), ("key2", "const unsigned char*"), ("b", "int"), ("answer", "unsigned char*"),),
    "KR_ZT3M_ReadPublicFile": (("readerId", "int"), ("count", "int*"), ("data", "unsigned char*"),),
    "KR_ZT3M_WritePublicFile": (("readerId", "int"), ("a", "int"), ("data", "const unsigned char*"),),
    "KR_ZT3M_ReadHolderFile": (("readerId", "int"), ("a", "int"), ("count", "int*"), ("data", "unsigned char*"),),
    "KR_ZT3M_WriteHolderFile": (("readerId", "int"), ("a", "int"), ("data", "const unsigned char*"),),
    "KR_ZT3M_ReadUserFile": (("readerId", "int"), ("a", "int"), ("offset", "int"), ("length", "int"), ("count", "int*"), ("data", "unsigned char*"),),
    "KR_ZT3M_WriteUserFile": (("readerId", "int"), ("a", "int"), ("offset", "int"), ("length", "int"), ("data", "const unsigned char*"),),
    "KR_ZT3M_Balance": (("readerId", "int"), ("balance", "int*"),),
    "KR_ZT3M_Debit": (("readerId", "int"), ("a", "int"), ("amount", "int"), ("block7", "const unsigned char*"), ("answer", "unsigned char*"),),
    "KR_ZT3M_Consume": (("readerId", "int"), ("a", "int"), ("amount", "int"), ("block7", "const unsigned char*"), ("answer", "unsigned char*"),),
    "KR_ZT3M_Record": (("readerId", "int"), ("count", "int*"), ("data", "unsigned char*"),),
    "KR_ZT3M_GetStatus": (("which", "int"),),
    "KR_ISO15693_Inventory": (("readerId", "int"), ("data", "unsigned char*"), ("length", "unsigned char*"),),
    "KR_ISO15693_Stay_Quiet": (("readerId", "int"), ("uid", "const unsigned char*"),),
    "KR_ISO15693_Select": (("readerId", "int"), ("flags", "int"), ("uid", "const unsigned char*"),),
    "KR_ISO15693_Reset_To_Ready": (("readerId", "int"), ("flags", "int"), ("uid", "const unsigned char*"),),
    "KR_ISO15693_Read": (("readerId", "int"), ("flags", "int"), ("uid", "const unsigned char*"), ("firstBlock", "int"), ("count", "int"), ("data", "unsigned char*"), ("length", "unsigned char*"),),
    "KR_ISO15693_Write": (("readerId", "int"), ("flags", "int"), ("uid", "const unsigned char*"), ("block", "int"), ("dataLength", "int"), ("data", "const unsigned char*"),),
    "KR_ISO15693_Lock_Block": (("readerId", "int"), ("flags", "int"), ("uid", "const unsigned char*"), ("block", "int"),),
    "KR_ISO15693_Write_AFI": (("readerId", "int"), ("flags", "int"), ("uid", "const unsigned char*"), ("afi", "int"),),
    "KR_ISO15693_Lock_AFI": (("readerId", "int"), ("flags", "int"), ("uid", "const unsigned char*"),),
    "KR_ISO15693_Write_DSFID": (("readerId", "int"), ("flags", "int"), ("uid", "const unsigned char*"), ("dsfid", "int"),),
    "KR_ISO15693_Lock_DSFID": (("readerId", "int"), ("flags", "int"), ("uid", "const unsigned char*"),),
    "KR_ISO15693_Get_System_Information": (("readerId", "int"), ("flags", "int"), ("uid", "const unsigned char*"), ("info", "unsigned char*"), ("length", "unsigned char*"),),
    "KR_ISO15693_Get_Block_Security": (("readerId", "int"), ("flags", "int"), ("uid", "const unsigned char*"), ("firstBlock", "int"), ("count", "int"), ("status", "unsigned char*"), ("length", "unsigned char*"),),
    "KR_ISO15693_Multi_Inventory": (("readerId", "int"), ("first", "int"), ("second", "int"), ("data", "unsigned char*"), ("length", "unsigned char*"),),
    "KR_ISO15693_MultiWrite": (("readerId", "int"), ("flags", "int"), ("uid", "const unsigned char*"), ("firstBlock", "int"), ("count", "int"), ("dataLength", "int"), ("data", "const unsigned char*"),),
    "KR_ST25DV_Transfer": (("readerId", "int"), ("request", "const unsigned char*"), ("requestLength", "int"), ("response", "unsigned char*"), ("responseLength", "unsigned char*"),),
    "KR_SAM_ResetBaud": (("readerId", "int"), ("slot", "int"), ("rate", "int"),),
    "KR_SAM_PPSBaud": (("readerId", "int"), ("slot", "int"), ("rate", "int"),),
    "KR_SAM_PPSBaudEx": (("readerId", "int"), ("slot", "int"), ("rate1", "int"), ("rate2", "int"),),
    "KR_SAM_Reset": (("readerId", "int"), ("slot", "int"), ("atrLength", "int*"), ("atr", "unsigned char*"),),
    "KR_SAM_ResetEx": (("readerId", "int"), ("slot", "int"), ("parameter", "int"), ("atrLength", "int*"), ("atr", "unsigned char*"),),
    "KR_SAM_COS": (("readerId", "int"), ("slot", "int"), ("apduLength", "int"), ("apdu", "const unsigned char*"), ("responseLength", "int*"), ("response", "unsigned char*"),),
    "KR_SLE_Reset": (("readerId", "int"), ("answer", "unsigned char*"),),
    "KR_SLE_ReadMainMemory": (("readerId", "int"), ("address", "int"), ("count", "int"), ("data", "unsigned char*"),),
    "KR_SLE_WriteMainMemory": (("readerId", "int"), ("address", "int"), ("count", "int"), ("data", "const unsigned char*"),),
    "KR_SLE_ReadPROM": (("readerId", "int"), ("data", "unsigned char*"),),
    "KR_SLE_WriteProtectedDataMemory": (("readerId", "int"), ("address", "int"), ("count", "int"), ("data", "const unsigned char*"),),
    "KR_SLE_ReadSecurityLogic": (("readerId", "int"), ("first", "unsigned char*"), ("data", "unsigned char*"),),
    "KR_SLE_WritePSC": (("readerId", "int"), ("psc", "const unsigned char*"),),
    "KR_SLE_VerifyPSC": (("readerId", "int"), ("psc", "const unsigned char*"), ("code", "unsigned char*"),),
    "KR_MFP_L0_WritePerso": (("readerId", "int"), ("address", "int"), ("data", "const unsigned char*"),),
    "KR_MFP_L0_CommitPerso": (("readerId", "int"),),
    "KR_MFP_SwitchToLevel": (("readerId", "int"), ("level", "int"), ("key", "const unsigned char*"),),
    "KR_MFP_L3_Authorization": (("readerId", "int"), ("keyType", "int"), ("block", "int"), ("key", "const unsigned char*"),),
    "KR_MFP_L3_Read": (("readerId", "int"), ("firstBlock", "int"), ("count", "int"), ("dataLength", "int*"), ("data", "unsigned char*"),),
    "KR_MFP_L3_Write": (("readerId", "int"), ("firstBlock", "int"), ("count", "int"), ("data", "const unsigned char*"),),
    "KR_MFP_L3_Purse_Initial": (("readerId", "int"), ("block", "int"), ("value", "int"),),
    "KR_MFP_L3_Purse_Read": (("readerId", "int"), ("block", "int"), ("value", "int*"),),
    "KR_MFP_L3_Purse_Charge": (("readerId", "int"), ("block", "int"), ("value", "int"),),
    "KR_MFP_L3_Purse_Decrease": (("readerId", "int"), ("block", "int"), ("value", "int"),),
    "KR_MFP_L3_Purse_Backup": (("readerId", "int"), ("sourceBlock", "int"), ("targetBlock", "int"),),
    "KR_MFP_Authorization_First": (("readerId", "int"), ("keyNumber", "int"), ("key", "const unsigned char*"),),
    "KR_MFP_Authorization_Follow": (("readerId", "int"), ("keyNumber", "int"), ("key", "const unsigned char*"),),
    "KR_MFP_CommonRead": (("readerId", "int"), ("address", "int"), ("count", "int"), ("dataLength", "int*"), ("data", "unsigned char*"),),
    "KR_MFP_CommonWrite": (("readerId", "int"), ("address", "int"), ("count", "int"), ("data", "const unsigned char*"),),
    "KR_TypeB_Reset": (("readerId", "int"), ("mode", "int"), ("answerLength", "int*"), ("answer", "unsigned char*"),),
    "KR_TypeB_Request": (("readerId", "int"), ("mode", "int"), ("parameters", "const unsigned char*"), ("answerLength", "int*"), ("answer", "unsigned char*"),),
    "KR_TypeB_ResetEx": (("readerId", "int"), ("mode", "int"), ("parameters", "const unsigned char*"), ("answerLength", "int*"), ("answer", "unsigned char*"),),
    "KR_TypeB_Halt": (("readerId", "int"), ("pupi", "const unsigned char*"),),
    "KR_AT88RF020_Check": (("readerId", "int"), ("password", "const unsigned char*"),),
    "KR_AT88RF020_Read": (("readerId", "int"), ("page", "int"), ("data", "unsigned char*"),),
    "KR_AT88RF020_Write": (("readerId", "int"), ("page", "int"), ("data", "const unsigned char*"),),
    "KR_AT88RF020_Lock": (("readerId", "int"), ("lockData", "const unsigned char*"),),
    "KR_AT88RF020_Count": (("readerId", "int"), ("countData", "const unsigned char*"),),
    "KR_AT88RF020_DeSel": (("readerId", "int"),),
    "KR_AT88RF020_ReadMulti": (("readerId", "int"), ("firstPage", "int"), ("count", "int"), ("dataLength", "int*"), ("data", "unsigned char*"),),
    "KR_AT88RF020_WriteMulti": (("readerId", "int"), ("firstPage", "int"), ("count", "int"), ("dataLength", "int"), ("data", "const unsigned char*"),),
    "KR_ST_Active": (("readerId", "int"), ("chipId", "unsigned char*"),),
    "KR_ST_DeActive": (("readerId", "int"),),
    "KR_SR176_GetUID": (("readerId", "int"), ("uid", "unsigned char*"),),
    "KR_SR176_Read": (("readerId", "int"), ("block", "int"), ("data", "unsigned char*"),),
    "KR_SR176_Write": (("readerId", "int"), ("block", "int"), ("data", "const unsigned char*"),),
    "KR_SR176_Lock": (("readerId", "int"), ("lockByte", "int"),),
    "KR_SR176_LockStatus": (("readerId", "int"), ("lockStatus", "unsigned char*"),),
    "KR_SR176_ReadMulti": (("readerId", "int"), ("firstBlock", "int"), ("count", "int"), ("dataLength", "int*"), ("data", "unsigned char*"),),
    "KR_SR176_WriteMulti": (("readerId", "int"), ("firstBlock", "int"), ("count", "int"), ("dataLength", "int"), ("data", "const unsigned char*"),),
    "KR_SR512_Read": (("readerId", "int"), ("block", "int"), ("data", "unsigned char*"),),
    "KR_SR512_Write": (("readerId", "int"), ("block", "int"), ("data", "const unsigned char*"),),
    "KR_SRIX4K_Check": (("readerId", "int"), ("challenge", "const unsigned char*"), ("answer", "unsigned char*"),),
    "KR_SR512_GetUID": (("readerId", "int"), ("uid", "unsigned char*"),),
    "KR_SR512_Lock": (("readerId", "int"), ("lockValue", "int"),),
    "KR_SR512_LockStatus": (("readerId", "int"), ("lockStatus", "unsigned char*"),),
    "KR_SR512_ReadMulti": (("readerId", "int"), ("firstBlock", "int"), ("count", "int"), ("dataLength", "int*"), ("data", "unsigned char*"),),
    "KR_SR512_WriteMulti": (("readerId", "int"), ("firstBlock", "int"), ("count", "int"), ("dataLength", "int"), ("data", "const unsigned char*"),),
    "KR_ChinaIDV2_RequestCardNo": (("readerId", "int"), ("length", "unsigned char*"), ("number", "unsigned char*"),),
    "KR_TOPAZ_ReadUID": (("readerId", "int"), ("hr0", "unsigned char*"), ("hr1", "unsigned char*"), ("uidLength", "int*"), ("uid", "unsigned char*"),),
    "KR_TOPAZ_ReadAll": (("readerId", "int"), ("uid", "const unsigned char*"), ("length", "int*"), ("data", "unsigned char*"),),
    "KR_TOPAZ_ReadByte": (("readerId", "int"), ("uid", "const unsigned char*"), ("block", "int"), ("byte", "int"), ("value", "unsigned char*"),),
    "KR_TOPAZ_WriteByteAfterErase": (("readerId", "int"), ("uid", "const unsigned char*"), ("block", "int"), ("byte", "int"), ("value", "int"), ("echo", "unsigned char*"),),
    "KR_TOPAZ_WriteByteWithoutErase": (("readerId", "int"), ("uid", "const unsigned char*"), ("block", "int"), ("byte", "int"), ("value", "int"), ("echo", "unsigned char*"),),
    "KR_TOPAZ_ReadSegment": (("readerId", "int"), ("uid", "const unsigned char*"), ("segment", "int"), ("length", "int*"), ("data", "unsigned char*"),),
    "KR_TOPAZ_ReadBlock": (("readerId", "int"), ("uid", "const unsigned char*"), ("block", "int"), ("data", "unsigned char*"),),
    "KR_TOPAZ_WriteBlockAfterErase": (("readerId", "int"), ("uid", "const unsigned char*"), ("block", "int"), ("data", "const unsigned char*"), ("echo", "unsigned char*"),),
    "KR_TOPAZ_WriteBlockWithoutErase": (("readerId", "int"), ("uid", "const unsigned char*"), ("block", "int"), ("data", "const unsigned char*"), ("echo", "unsigned char*"),),
    "KR_Felica_Polling": (("readerId", "int"), ("systemCode", "int"), ("requestCode", "int"), ("timeSlot", "int"), ("idm", "unsigned char*"), ("pmm", "unsigned char*"), ("requestData", "unsigned char*"),),
    "KR_Felica_RequestService": (("readerId", "int"), ("idm", "const unsigned char*"), ("nodeCount", "int"), ("nodeCodes", "const unsigned char*"), ("keyVersions", "unsigned char*"),),
    "KR_Felica_RequestResponse": (("readerId", "int"), ("idm", "const unsigned char*"), ("mode", "unsigned char*"),),
    "KR_Felica_ReadWithoutEncryption": (("readerId", "int"), ("idm", "const unsigned char*"), ("serviceCount", "int"), ("serviceCodes", "const unsigned char*"), ("blockCount", "int"), ("blockListLength", "int"), ("blockList", "const unsigned char*"), ("flag1", "unsigned char*"), ("flag2", "unsigned char*"), ("blockData", "unsigned char*"),),
    "KR_Felica_WriteWithoutEncryption": (("readerId", "int"), ("idm", "const unsigned char*"), ("serviceCount", "int"), ("serviceCodes", "const unsigned char*"), ("blockCount", "int"), ("blockListLength", "int"), ("blockList", "const unsigned char*"), ("blockData", "const unsigned char*"), ("flag1", "unsigned char*"), ("flag2", "unsigned char*"),),
    "KR_FM_GetChallenge": (("readerId", "int"), ("length", "int"), ("random", "unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_ExternalAuthenticate": (("readerId", "int"), ("keyId", "int"), ("length", "int"), ("cryptogram", "const unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_InternalAuthenticate": (("readerId", "int"), ("p1", "int"), ("p2", "int"), ("length", "int"), ("data", "const unsigned char*"), ("responseLength", "unsigned char*"), ("response", "unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_Select": (("readerId", "int"), ("p1", "int"), ("length", "int"), ("data", "const unsigned char*"), ("p2", "int"), ("responseLength", "unsigned char*"), ("response", "unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_ReadBinary": (("readerId", "int"), ("sfi", "int"), ("offset", "int"), ("le", "int"), ("responseLength", "unsigned char*"), ("response", "unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_ReadRecord": (("readerId", "int"), ("sfi", "int"), ("record", "int"), ("mode", "int"), ("le", "int"), ("responseLength", "unsigned char*"), ("response", "unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_UpdateBinary": (("readerId", "int"), ("sfi", "int"), ("offset", "int"), ("length", "int"), ("data", "const unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_UpdaterRecord": (("readerId", "int"), ("sfi", "int"), ("record", "int"), ("mode", "int"), ("length", "int"), ("data", "const unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_AppendRecord": (("readerId", "int"), ("sfi", "int"), ("length", "int"), ("data", "const unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_VerifyPin": (("readerId", "int"), ("reference", "int"), ("length", "int"), ("pin", "const unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_EraseDF": (("readerId", "int"), ("sw", "unsigned char*"),),
    "KR_FM_WriteKey": (("readerId", "int"), ("p1", "int"), ("p2", "int"), ("length", "int"), ("key", "const unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_CreateFile": (("readerId", "int"), ("fileId", "int"), ("length", "int"), ("data", "const unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_ReadBinaryWithProtected": (("readerId", "int"), ("useSfi", "int"), ("sfi", "int"), ("offset", "int"), ("length", "int"), ("data", "const unsigned char*"), ("responseLength", "unsigned short*"), ("response", "unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_CardBlock": (("readerId", "int"), ("length", "int"), ("mac", "const unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_ApplicationUnblock": (("readerId", "int"), ("length", "int"), ("mac", "const unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_ApplicationBlock": (("readerId", "int"), ("p2", "int"), ("length", "int"), ("mac", "const unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_PinUnblock": (("readerId", "int"), ("p1", "int"), ("length1", "int"), ("pin", "const unsigned char*"), ("length2", "int"), ("mac", "const unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_ReloadPin": (("readerId", "int"), ("p2", "int"), ("length1", "int"), ("pin", "const unsigned char*"), ("length2", "int"), ("mac", "const unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_ChangePin": (("readerId", "int"), ("p2", "int"), ("length1", "int"), ("oldPin", "const unsigned char*"), ("length2", "int"), ("newPin", "const unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_InitializeForLoad": (("readerId", "int"), ("p2", "int"), ("keyIndex", "int"), ("amount", "int"), ("terminalLength", "int"), ("terminal", "const unsigned char*"), ("responseLength", "unsigned char*"), ("response", "unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_CreditForLoad": (("readerId", "int"), ("date", "const unsigned char*"), ("time", "const unsigned char*"), ("mac", "const unsigned char*"), ("responseLength", "unsigned char*"), ("response", "unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_InitializeForPurchase": (("readerId", "int"), ("p2", "int"), ("keyIndex", "int"), ("amount", "int"), ("terminalLength", "int"), ("terminal", "const unsigned char*"), ("responseLength", "unsigned char*"), ("response", "unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_DebitForCappPurchase": (("readerId", "int"), ("transaction", "int"), ("date", "const unsigned char*"), ("time", "const unsigned char*"), ("mac", "const unsigned char*"), ("length1", "unsigned char*"), ("part1", "unsigned char*"), ("length2", "unsigned char*"), ("part2", "unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_InitializeForUnload": (("readerId", "int"), ("p2", "int"), ("keyIndex", "int"), ("amount", "int"), ("terminalLength", "int"), ("terminal", "const unsigned char*"), ("responseLength", "unsigned char*"), ("response", "unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_CreditForUnload": (("readerId", "int"), ("date", "const unsigned char*"), ("time", "const unsigned char*"), ("mac", "const unsigned char*"), ("responseLength", "unsigned char*"), ("response", "unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_InitializeForCashWithdraw": (("readerId", "int"), ("p2", "int"), ("keyIndex", "int"), ("amount", "int"), ("terminalLength", "int"), ("terminal", "const unsigned char*"), ("responseLength", "unsigned char*"), ("response", "unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_DebitForCashWithdraw": (("readerId", "int"), ("transaction", "int"), ("date", "const unsigned char*"), ("time", "const unsigned char*"), ("mac", "const unsigned char*"), ("length1", "unsigned char*"), ("part1", "unsigned char*"), ("length2", "unsigned char*"), ("part2", "unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_UpdateOverdrawLimit": (("readerId", "int"), ("limit", "int"), ("date", "const unsigned char*"), ("time", "const unsigned char*"), ("mac", "const unsigned char*"), ("length", "unsigned char*"), ("result", "unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_GetTransactionProve": (("readerId", "int"), ("p2", "int"), ("transaction", "int"), ("length1", "unsigned char*"), ("part1", "unsigned char*"), ("length2", "unsigned char*"), ("part2", "unsigned char*"), ("sw", "unsigned char*"),),
    "KR_FM_GetBalance": (("readerId", "int"), ("p2", "int"), ("balance", "unsigned char*"), ("sw", "unsigned char*"),),
    "KR_NDEF_Initial": (),
    "KR_NDEF_Free": (),
    "KR_NDEF_SetKey": (("key", "const unsigned char*"), ("length", "int"),),
    "KR_NDEF_SetCC": (("cc", "const unsigned char*"),),
    "KR_NDEF_AddRecord": (("uriCode", "int"), ("dataLength", "int"), ("data", "const unsigned char*"),),
    "KR_NDEF_AddRecordEx": (("tnf", "int"), ("typeLength", "int"), ("type", "const unsigned char*"), ("uriCode", "int"), ("dataLength", "int"), ("data", "const unsigned char*"),),
    "KR_NDEF_AddMIMERecord": (("typeLength", "int"), ("type", "const unsigned char*"), ("dataLength", "int"), ("data", "const unsigned char*"),),
    "KR_NDEF_AddExternalRecord": (("typeLength", "int"), ("type", "const unsigned char*"), ("dataLength", "int"), ("data", "const unsigned char*"),),
    "KR_NDEF_GetRecord": (("index", "int"), ("uriCode", "unsigned char*"), ("dataLength", "int*"), ("data", "unsigned char*"),),
    "KR_NDEF_GetRecordEx": (("index", "int"), ("tnf", "unsigned char*"), ("typeLength", "unsigned char*"), ("type", "unsigned char*"), ("uriCode", "unsigned char*"), ("dataLength", "int*"), ("data", "unsigned char*"),),
    "KR_NDEF_ClearRecords": (),
    "KR_NDEF_EncodeMessage": (("form", "int"), ("image", "unsigned char*"), ("capacity", "int"),),
    "KR_NDEF_DecodeMessage": (("form", "int"), ("bytes", "const unsigned char*"), ("length", "int"),),
    "KR_NDEF_UriPrefix": (("code", "int"), ("text", "char*"), ("size", "int"),),
    "KR_NDEF_UriCode": (("uri", "const char*"), ("prefixLength", "int*"),),
    "KR_NDEF_Save": (("readerId", "int"),),
    "KR_NDEF_Read": (("readerId", "int"),),
    "KR_NDEF_GetCardUID": (("uid", "unsigned char*"),),
    "KR_NDEF_ReadEx": (("readerId", "int"), ("tagType", "int"),),
    "KR_NDEF_SaveEx": (("readerId", "int"), ("tagType", "int"),),
    "KR_NDEF_SetFallbackKey": (("key16", "const unsigned char*"),),
    "KR_WaitForCard": (("readerId", "int"), ("technologies", "int"), ("timeoutMs", "int"), ("card", "KR_CardInfo*"),),
    "KR_WaitForCardRemoval": (("readerId", "int"), ("card", "const KR_CardInfo*"), ("timeoutMs", "int"),),
    "KR_IdentifyCard": (("readerId", "int"), ("card", "KR_CardInfo*"),),
    "KR_CancelWait": (("readerId", "int"),),
    "KR_SetPollInterval": (("ms", "int"),),
    "DES": (("mode", "int"), ("key", "const unsigned char*"), ("input", "const unsigned char*"), ("output", "unsigned char*"),),
    "DES3": (("mode", "int"), ("key", "const unsigned char*"), ("input", "const unsigned char*"), ("output", "unsigned char*"),),
    "DES3_CBC": (("mode", "int"), ("key", "const unsigned char*"), ("input", "const unsigned char*"), ("output", "unsigned char*"), ("iv", "const unsigned char*"),),
}
