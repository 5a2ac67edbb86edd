// The number of error codes (0-106): the records of the error item table, and the error-detail
// blocks a port keeps, one per code.
#pragma once

inline constexpr int kErrorItemCount = 107;

// The error codes that are also test items (1 to 50) which the tool's code names: the index of
// an item's enable byte ([TestItems]) and of its entry in a port's result grid.
enum TestItem : int {
    kItemModuleTest = 1,
    kItemBusTest = 3,
    kItemFlashTest = 4,
    kItemDramTest = 5,
    kItemEraseAllBlocks = 8,
    kItemPreformat = 9,
    kItemDownload = 10,
    kItemRwTest = 12,
    kItemCheckTables = 13,
    kItemSortLink = 14,
    kItemCheckRdtFw = 15,
    kItemTemperature = 21,
    kItemModelNumber = 22,
    kItemFirmwareVersion = 23,
    kItemIdemaCapacity = 26,
    kItemSerialNumber = 27,
    kItemLbaCapacity = 28,
    kItemRwPartial = 29,
    kItemRwPercentage = 30,
    kItemWriteFull = 31,
    kItemRwFull = 32,
    kItemEraseAllData = 33,
    kItemSataSpeed = 35,
    kItemCheckPpid = 36,
    kItemClearSmartInfo = 38,
    kItemModifyDeviceInfo = 39,
    kItemCheckDeviceInfo = 40,
    kItemCheckMpSetting = 41,
    kItemCheckSmart = 42,
    kItemClearSetSmart = 43,
    kItemWwn = 44,
    kItemPartition = 45,
    kItemDqsRange = 50,
};
