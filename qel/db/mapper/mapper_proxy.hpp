#pragma once
#include <memory>
#include <string>
#include <vector>

namespace QEL { namespace DB {

template <typename T>
class NumericField;
class BooleanField;
class TextField;
class DateTimeField;
class BasicComposite;
class BasicAssociation;

// What a record's map_attributes(MapperProxy&) talks to: one call per
// persistent member, "id" first, in the order the columns appear in the SQL.
// Each proxy does one job with that description (read a row, collect values,
// set a foreign key); the base class ignores every member.
class MapperProxy {
public:
    virtual ~MapperProxy();

    virtual void map_attr(const std::string& name, NumericField<int>* field);
    virtual void map_attr(const std::string& name, BooleanField* field);
    virtual void map_attr(const std::string& name, NumericField<double>* field);
    virtual void map_attr(const std::string& name, TextField* field);
    virtual void map_attr(const std::string& name, DateTimeField* field);
    virtual void map_comp(const std::string& name, BasicComposite* composite);
    virtual void map_assoc(const std::string& name, BasicAssociation* association);
};

// One proxy per result row, as returned by BasicORMapper::get_mapper_proxies.
using MapperProxyList = std::vector<std::shared_ptr<MapperProxy>>;

}} // namespace QEL::DB
