# Adapters that fit one data set with a peer package or with tarvemix and
# return what the comparison needs.  Every fitter takes the data in the form
# made by simulate.R and returns the fitted object; the extractors turn a
# fitted object into distribution functions (univariate cases) or into
# coefficients with standard errors (regression cases).

# Evaluates `expr` with its console output and messages discarded (peers
# print progress notes; our native code may print warnings).
quietly <- function(expr) {
  out <- NULL
  utils::capture.output(out <- suppressMessages(expr))
  out
}

has_package <- function(pkg) requireNamespace(pkg, quietly = TRUE)

# Why a contender cannot run at all, or NULL when it can.
unavailable <- function(pkg, fun = NULL) {
  if (!has_package(pkg)) return(paste("package", pkg, "not installed"))
  if (!is.null(fun) && !exists(fun, envir = asNamespace(pkg), inherits = FALSE))
    return(paste0(pkg, "::", fun, " not available"))
  NULL
}

# Interval-censored rows as a survival::Surv object of type "interval2" on
# the time scale [0, Inf): a left end of 0 is a left-censored row, a right
# end of Inf a right-censored one.
as_surv <- function(left, right) {
  survival::Surv(left, ifelse(is.infinite(right), NA, right), type = "interval2")
}

## ---- case 1: exact univariate data ---------------------------------------

fit_logcondens <- function(x) logcondens::logConDens(x, smoothed = FALSE)
dist_logcondens <- function(fit) loglinear_dist(fit$x, fit$phi)

## ---- case 2: censored univariate data ------------------------------------

fit_logcon <- function(obs) {
  logconcens::logcon(cbind(obs[, "left"], obs[, "right"]))
}
# The fitted log-density is given on the finite grid points `tplus`; above
# the last one it continues with slope `phislr` when the domain is unbounded
# (phislr = -Inf means the density ends there).
dist_logcon <- function(fit) {
  finite <- is.finite(fit$tplus)
  loglinear_dist(fit$tplus[finite], fit$phi, right_slope = fit$phislr)
}

## ---- our univariate fits --------------------------------------------------

fit_lcfit_exact <- function(x) tarvemix::lcfit(x)
fit_lcfit_censored <- function(obs) {
  tarvemix::lcfit(as_surv(obs[, "left"], obs[, "right"]))
}
dist_lcfit <- function(fit) {
  list(cdf = function(q) tarvemix::plc(q, fit),
       surv = function(q) tarvemix::plc(q, fit, lower.tail = FALSE),
       density = function(q) tarvemix::dlc(q, fit))
}
# Knot positions of a fit, used as extra points for the distribution
# function comparison.
knots_of <- function(fit) {
  k <- c(fit$knots, fit$x, fit$tplus)
  k[is.finite(k)]
}

## ---- case 3: interval-censored proportional hazards ----------------------

ph_formula_interval <- function() {
  survival::Surv(left, ifelse(is.infinite(right), NA, right), type = "interval2") ~ x1 + x2
}
fit_ic_sp <- function(d, bs_samples = 0) {
  icenReg::ic_sp(ph_formula_interval(), data = d, model = "ph", bs_samples = bs_samples)
}
fit_ic_par <- function(d) {
  icenReg::ic_par(ph_formula_interval(), data = d, model = "ph", dist = "weibull")
}
fit_lcph_interval <- function(d) tarvemix::lcph(ph_formula_interval(), data = d)

## ---- case 4: exact proportional hazards -----------------------------------

ph_formula_exact <- function() survival::Surv(time, status) ~ x1 + x2
fit_coxph <- function(d) survival::coxph(ph_formula_exact(), data = d)
fit_lcph_exact <- function(d) tarvemix::lcph(ph_formula_exact(), data = d)

# Coefficients and standard errors of the named covariates from any fit
# with coef() and vcov() methods.  A fit without a usable covariance (e.g.
# ic_sp without bootstrap samples) gives NA standard errors.
coef_se <- function(fit, names = c("x1", "x2")) {
  b <- stats::coef(fit)[names]
  se <- tryCatch({
    v <- stats::vcov(fit)
    s <- sqrt(diag(as.matrix(v))[names])
    if (length(s) != length(names)) rep(NA_real_, length(names)) else unname(s)
  }, error = function(e) rep(NA_real_, length(names)))
  list(coef = stats::setNames(unname(b), names), se = stats::setNames(se, names))
}

# Our fit (lcfit or lcph) as the independent evaluator's distribution
# (bench/loglik.R's loglinear_dist): only its knots, log-density values and
# tail rates are read.
dist_ours <- function(fit) {
  d <- if (inherits(fit, "lcph")) fit$baseline else fit
  tails <- if (inherits(fit, "lcph")) list(right = d$tail) else d$tails
  loglinear_dist(d$knots, d$logdens,
                 left_slope = if (!is.null(tails$left)) tails$left$rate,
                 right_slope = if (!is.null(tails$right)) -tails$right$rate)
}
