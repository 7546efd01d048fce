/*
 * Each stock's catalogue key is a constexpr string_view member of StockType, and `all` lists every
 * constant in declaration order. StockType holds no data per object. SymbolType keeps a constexpr
 * instance of it as Stock, so names can be read through that instance. SymbolType also builds its
 * NIFTY_50 array by copying `all` after two leading entries.
 */
#pragma once
// Names of the NIFTY 50 stocks as the backend's catalogue keys them.
#include <array>
#include <string_view>

namespace quillbrook_core {

// Adding or removing a constant means editing `all` as well. Its size is fixed at 50, so an extra
// initializer fails to compile and a missing one leaves an empty string_view at the end.
// make_nifty_50 copies all.size() entries into a 52-slot array starting at index 2, so a larger
// `all` fails during constant evaluation.
struct StockType {
    // This order is the order of `all`, and so of NIFTY_50 from its third slot on; reordering
    // changes what callers get at each index.
    static constexpr std::string_view TATASTEEL = "TATASTEEL";
    static constexpr std::string_view ONGC = "ONGC";
    static constexpr std::string_view POWERGRID = "POWERGRID";
    static constexpr std::string_view NTPC = "NTPC";
    static constexpr std::string_view ITC = "ITC";
    static constexpr std::string_view COALINDIA = "COALINDIA";
    static constexpr std::string_view UPL = "UPL";
    static constexpr std::string_view WIPRO = "WIPRO";
    static constexpr std::string_view HINDALCO = "HINDALCO";
    static constexpr std::string_view HDFCLIFE = "HDFCLIFE";
    static constexpr std::string_view BPCL = "BPCL";
    static constexpr std::string_view SBIN = "SBIN";
    static constexpr std::string_view JSWSTEEL = "JSWSTEEL";
    static constexpr std::string_view TATAMOTORS = "TATAMOTORS";
    static constexpr std::string_view ICICIBANK = "ICICIBANK";
    static constexpr std::string_view AXISBANK = "AXISBANK";
    static constexpr std::string_view BHARTIARTL = "BHARTIARTL";
    static constexpr std::string_view TATACONSUM = "TATACONSUM";
    static constexpr std::string_view TECHM = "TECHM";
    static constexpr std::string_view ADANIPORTS = "ADANIPORTS";
    static constexpr std::string_view HDFCBANK = "HDFCBANK";
    static constexpr std::string_view CIPLA = "CIPLA";
    static constexpr std::string_view SBILIFE = "SBILIFE";
    static constexpr std::string_view BAJAJFINSV = "BAJAJFINSV";
    static constexpr std::string_view INDUSINDBK = "INDUSINDBK";
    static constexpr std::string_view INFY = "INFY";
    static constexpr std::string_view SUNPHARMA = "SUNPHARMA";
    static constexpr std::string_view HCLTECH = "HCLTECH";
    static constexpr std::string_view KOTAKBANK = "KOTAKBANK";
    // The identifier and the text differ because '&' cannot appear in a C++ name; the catalogue
    // key is the text.
    static constexpr std::string_view M_M = "M&M";
    static constexpr std::string_view GRASIM = "GRASIM";
    static constexpr std::string_view HINDUNILVR = "HINDUNILVR";
    static constexpr std::string_view NESTLEIND = "NESTLEIND";
    static constexpr std::string_view ASIANPAINT = "ASIANPAINT";
    static constexpr std::string_view RELIANCE = "RELIANCE";
    static constexpr std::string_view ADANIENT = "ADANIENT";
    static constexpr std::string_view DIVISLAB = "DIVISLAB";
    static constexpr std::string_view LT = "LT";
    static constexpr std::string_view TITAN = "TITAN";
    static constexpr std::string_view EICHERMOT = "EICHERMOT";
    static constexpr std::string_view TCS = "TCS";
    static constexpr std::string_view HEROMOTOCO = "HEROMOTOCO";
    static constexpr std::string_view BRITANNIA = "BRITANNIA";
    static constexpr std::string_view LTIM = "LTIM";
    static constexpr std::string_view APOLLOHOSP = "APOLLOHOSP";
    static constexpr std::string_view DRREDDY = "DRREDDY";
    static constexpr std::string_view BAJFINANCE = "BAJFINANCE";
    // The same applies to the '-' in this key.
    static constexpr std::string_view BAJAJ_AUTO = "BAJAJ-AUTO";
    static constexpr std::string_view ULTRACEMCO = "ULTRACEMCO";
    // This is the last of the fifty, and `all` ends with it too.
    static constexpr std::string_view MARUTI = "MARUTI";

    // Every constant in declaration order.
    static constexpr std::array<std::string_view, 50> all{
        TATASTEEL, ONGC, POWERGRID, NTPC, ITC, COALINDIA, UPL, WIPRO, HINDALCO, HDFCLIFE, BPCL,
        SBIN, JSWSTEEL, TATAMOTORS, ICICIBANK, AXISBANK, BHARTIARTL, TATACONSUM, TECHM, ADANIPORTS,
        HDFCBANK, CIPLA, SBILIFE, BAJAJFINSV, INDUSINDBK, INFY, SUNPHARMA, HCLTECH, KOTAKBANK,
        M_M, GRASIM, HINDUNILVR, NESTLEIND, ASIANPAINT, RELIANCE, ADANIENT, DIVISLAB, LT, TITAN,
        EICHERMOT, TCS, HEROMOTOCO, BRITANNIA, LTIM, APOLLOHOSP, DRREDDY, BAJFINANCE, BAJAJ_AUTO,
        ULTRACEMCO, MARUTI,
    };
};

}  // namespace quillbrook_core
