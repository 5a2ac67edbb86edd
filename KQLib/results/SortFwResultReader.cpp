#include "KQLib/results/SortFwResultReader.h"

#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/results/ResultReadCore.h"

namespace results::readcore {

bool ResultRead::RunSorting() {
    Log("Show SortingResult \n");
    style_ = ReportStyle::SortFw;
    Prepare();
    st_.rows["Factory_View"].clear();
    st_.rows["RDT_View"].clear();
    Log("Get result Main code \n");
    Memo(kMainFlow);
    for (u8 ch = 0; ch < channels_; ++ch)
        for (u8 ce = 0; ce < ces_; ++ce) SortWalkPair(ch, ce);
    Finish();
    return processed_;
}

void ResultRead::SortWalkPair(u8 ch, u8 ce) {
    Log(StrFormat("[ZV]######################CH%02x_BK%02x#######################\n", ch, ce));
    const u8 entry = CeMap(ch, ce);
    if (entry == kNoDie) return;
    const Place at = PlaceOf(entry);
    const u16 block = ce < kDetailBlockCes ? st_.wPortRsltBlk[ch][ce] : 0;
    if (block == 0) {
        Log(StrFormat("Continue result Block[%d][%d]:%x \n", ch, ce, 0));
        st_.colours[CellOf("SR_Die_Shape", at)] = kColourSilver;
        // A die without a result block has no result: the drive is not shown as passed.
        Total(kColourSilver);
        NoResultLine(at);
        return;
    }
    LogMemo(
        StrFormat("===[ZV][Chnmu %d - Bknmu %d] ### UICH %d / UIBK %d / UIDie %d  ### Result Block 0x%x\n",
                  ch, ce, at.u, at.v, at.d, block));
    fault_ = PairFault::None;
    // A die without a judged result gets no reports but its line: failed for its block, or without
    // a result.
    const auto unjudged = [&](PairFault f) {
        if (f != PairFault::None)
            FaultPair(ch, ce, at, f);
        else
            Total(kColourSilver);
        NoResultLine(at, f);
    };
    // The pair's die as every reader names it.
    {
        PairPageCopies pages;
        const PairVerdict v = ReadPairPages(pages_, static_cast<u8>(st_.port), ch, ce, block, pages);
        if (v.kind != PairKind::Judged) {
            const PairFault f = FaultOfPair(v);
            LogMemo(StrFormat("Check C:%d B:%d Block:0x%x: %s\n", ch, ce, block,
                              f != PairFault::None ? FaultCode(f) : kNoResultCode));
            unjudged(f);
            return;
        }
    }
    if (!ReadMark(ch, ce, block) || !ReadEnd(ch, ce, block) || !ReadWholeInfo(ch, ce, block) ||
        !ReadDieInfo(ch, ce, block) || !ReadTable(ch, ce, block)) {
        // Pages that could not be read, or a block never signed, fail the pair as the scan fails the
        // drive; a block without its end page leaves the die without a result.
        unjudged(fault_);
        return;
    }
    cB_ = ch;
    eB_ = ce;
    atB_ = at;
    if (listDies_) {
        listDies_ = false;
        for (size_t k = 0; k < dies_.size(); ++k) ListDie(k, dies_[k]);
    }
    const u8 tag = mark_.tagDie;
    Log(StrFormat("SORTING_DIE_INFO========================================= >ucTagDie = %d \n ", tag));
    // The die tag comes from the drive: one past the records names no die, one past the drive's 64
    // result bytes no result. The scan judges the pair all the same, from its mark and whole-info
    // pages: when it fails it, so does the window.
    if (tag >= dies_.size() || !dies_[tag].HasResult() || tag >= kDriveDieResults) {
        LogMemo("Get Die BB info fail !\n");
        unjudged(RecordlessResult(tag, dieResults_, limits_, mark_.badBlocks, tables_[ch][ce]) != 0
                     ? PairFault::NoRecord
                     : PairFault::None);
        return;
    }
    const DieRecord r = Judged(dies_[tag], tag, ch, ce);
    SortJudge(ch, ce, at, r);
    // A record and a table that disagree leave the die's counts untrustworthy: the pair is failed
    // and named, whatever its limits say.
    if (faults_[ch][ce] != PairFault::None) FaultPair(ch, ce, at, faults_[ch][ce]);
    processed_ = true;
    const bool failed = r.result != 0;

    std::vector<PlacedFactoryUnit> found;
    FactoryReport(FactoryPages(block), mark_.tagChannel, mark_.tagBank, ch, ce, at, failed, found);
    ShowFactoryUnits(found);

    std::string label;
    std::string log =
        SortingLogHead(whole_, r, {at.u, at.v, at.d}, geometry_, label, st_.nFactoryBadCnt[ch][ce], style_);
    if (faults_[ch][ce] != PairFault::None) label = FaultLabel(faults_[ch][ce]);
    if (!label.empty()) st_.texts[CellOf("SR_Die_Msg_Label", at)] = label;
    ErrorPageStep(block);
    ListErrorRecords(mark_.tagChannel, mark_.tagBank, ch, ce, at, log);
    WriteText(failed ? st_.folders.sortingLogNG : st_.folders.sortingLogOK,
              StrFormat("%s_S_BK%01d(%01d)CH%01d.ms1", Sn().c_str(), at.v, at.d, at.u), log);
    ShowErrorCounts();

    CountLabels(at, r);
    LimitLabels(at, r);
    Log(StrFormat("======================================  %d/%d/%d/%d/%d \n", r.badBlocks, r.eraseFail,
                  r.programFail, r.eccFail, r.factoryBad));
    Log(StrFormat("======================================  %d/%d/%d/%d \n", r.planeBad[0], r.planeBad[1],
                  r.planeBad[2], r.planeBad[3]));
    if (st_.bSortByDrive && faults_[ch][ce] == PairFault::None) {
        for (const char* l : kCountLabels) st_.fontColours.erase(CellOf(l, at));
        st_.colours[CellOf("SR_Die_Shape", at)] = kColourInfoBk;
    }

    std::string code = "[]";
    if (failed) {
        Log(StrFormat("WWWWWWWWWWWWWWWWWWWWWWWWW   RdtWholeInfo bResult  %d, %02X", tag, dieResults_[tag]));
        code = ResultCodeText(r.result) + FaultCode(faults_[ch][ce]);
    }
    TotalLines(failed ? "Fail" : "Pass", ch, ce, at, st_.nFactoryBadCnt[ch][ce], st_.nBadBlockCnt[ch][ce],
               code);
    st_.nLunAllBadCnt[at.d][at.u][at.v] = st_.nBadBlockCnt[ch][ce];
    st_.nLunFactoryBadCnt[at.d][at.u][at.v] = st_.nFactoryBadCnt[ch][ce];

    if (AP_RDT_Param.EnECCInfo != 0 && options_.eccStep && !options_.eccStep(st_, pages_, ch, ce, block))
        return;
    Memo(">>>>>>>>>>>>>>>>>>>> Break result Main flow <<<<<<<<<<<<<<<<<<<<\n");
    Log("Break Sorting reslut \n");
    Total(failed ? kColourRed : kColourGreen);
}

void ResultRead::NoResultLine(const Place& at, PairFault f) {
    // A pair the scan fails reads "Fail", as on the row; one without a result "Null".
    const bool failed = f != PairFault::None;
    totalResult_ += TotalResultLine(failed ? "Fail" : kNoResultWord, {at.u, at.v, at.d}, 0, 0, {},
                                    failed ? FaultCode(f) : kNoResultCode, style_);
}

void ResultRead::SortJudge(u8 ch, u8 ce, const Place& at, const DieRecord& r) {
    const u8 tag = mark_.tagDie;
    st_.nBadBlockCnt[ch][ce] = r.badBlocks;
    const std::string prefix = StrFormat("[TagDie = %d] ", tag);
    const DieTexts t = TextsOf(r);
    Memo(prefix + t.counts + " ");
    Memo(prefix + t.planes + " ");
    Memo(prefix + StrFormat("SLC_UNC_Num(%d)\n ", r.slcUncorrectable));
    Memo(prefix + StrFormat("Erase_SLC(%d),Erase(%d)/Prog_SLC(%d),Prog(%d)/Read_SLC(%d),Read(%d)/\n ",
                            r.tEraseSlc, r.tErase, r.tProgSlc, r.tProg, r.tReadSlc, r.tRead));
    LogMemo(StrFormat("############# SortingDieInfo[TagDie-(%d)].TestResult.S.bResult = %d \n", tag,
                      dies_[tag].result));
    // Every judged die gets its summary entry, so the die map never repaints a passed die as empty.
    Summarise(ch, ce, at, r);
    const std::string shape = CellOf("SR_Die_Shape", at);
    if (r.result == 0) {
        st_.colours[shape] = kColourGreen;
        Log(StrFormat(" UI CH%01d BK%01d============= clGreen\n", at.u, at.v));
        Memo(StrFormat(
            "[Mark GreenLight][SR_Die]***********************UI CH[%01d]BK[%01d]TagDie(%d),RDT test Pass "
            "Result[0x%x]  \n",
            at.u, at.v, tag, r.result));
        dieResult_[ch][ce] = 1;
        if (ColourOf("SR_Total_Shape") != kColourRed && ColourOf("SR_Total_Shape") != kColourYellow) {
            Total(kColourGreen);
            Memo(
                StrFormat("[Mark GreenLight][RDT_Bad,SR_Total]***********************TagDie(%d),RDT test "
                          "pass,Result[0x%x]  \n",
                          tag, r.result));
        }
        return;
    }
    Total(kColourRed);
    const bool notFinished = (r.result & 0x80) != 0;
    st_.colours[shape] = notFinished ? kColourYellow : kColourRed;
    if (notFinished) {
        Log(StrFormat(" UI CH%01d BK%01d============= clYellow  (NotFinish)\n", at.u, at.v));
        Memo(StrFormat(
            "[Mark YellowLight][SR_Die]***********************UI CH[%01d]BK[%01d]TagDie(%d),RDT test "
            "fail Type(NotFinish),Result[0x%x]\t\n",
            at.u, at.v, tag, r.result));
    } else {
        Log(StrFormat(" UI CH%01d BK%01d============= clRed\n", at.u, at.v));
        Memo(StrFormat(
            "[Mark RedLight][RDT_Bad,SR_Total,SR_Die]********UI CH[%01d]BK[%01d]TagDie(%d),RDT test "
            "fail Result[0x%x]  \n",
            at.u, at.v, tag, r.result));
    }
    dieResult_[ch][ce] = 2;
    const std::string stars = "***********************************\n";
    Log(stars + StrFormat("***** This Die[%d] Mark [Red] *****\n", tag) + stars);
    const std::string text = FailureOf(ch, ce, at, r);
    Memo(
        StrFormat("[Mark RedLight][RDT_Bad,SR_Total]***********************TagDie(%d),RDT test fail "
                  "Type(%s),Result[0x%x]  \n",
                  tag, text.c_str(), r.result));
    st_.texts["SsdErrorCode"] = text;
    tproTime_ += TproTimeLine(r, at.u, at.v, at.d);
    totalBadInfo_ += TotalBadInfoLine(r, at.u, at.v, at.d);
    Log(StrFormat("==============================================> Die(%d) location : %d\n", tag,
                  ce * channels_ + ch));
}

}  // namespace results::readcore

namespace results {

bool ShowSortingResult(RdtDetailState& st, ResultPageSource& pages, const RdtReadOptions& options) {
    readcore::ResultRead read(st, pages, options);
    return read.RunSorting();
}

bool ShowSortingResult(RdtDetailState& st, bool showMsgBox) {
    DriveResultPages pages(static_cast<u8>(st.port));
    return ShowSortingResult(st, pages, DriveReadOptions(showMsgBox));
}

}  // namespace results
